#pragma once

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>
#include <QVector>

struct sqlite3;
struct sqlite3_stmt;
class SqlCipherResult;

// Qt SQL driver for SQLite files encrypted with SQLCipher. The connection's password is the file's
// key: a file it writes opens in the sqlcipher shell after "PRAGMA key" with the same text, and in
// no SQLite tool without it.
class SqlCipherDriver : public QSqlDriver {
    Q_OBJECT
    friend class SqlCipherResult;

public:
    explicit SqlCipherDriver(QObject* parent = nullptr);
    ~SqlCipherDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString& db, const QString& user, const QString& password, const QString& host, int port,
              const QString& options) override;
    void close() override;
    QSqlResult* createResult() const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType type) const override;
    QSqlRecord record(const QString& tableName) const override;
    QString escapeIdentifier(const QString& identifier, IdentifierType type) const override;

private:
    bool execute(const char* sql, QSqlError::ErrorType type, const QString& what);

    sqlite3* handle_ = nullptr;
    // Results prepared on this connection; their statements must go before the connection closes.
    mutable QVector<SqlCipherResult*> results_;
};

class SqlCipherResult : public QSqlResult {
public:
    explicit SqlCipherResult(const SqlCipherDriver* driver);
    ~SqlCipherResult() override;

protected:
    bool prepare(const QString& query) override;
    bool exec() override;
    bool reset(const QString& query) override;

    QVariant data(int field) override;
    bool isNull(int field) override;
    bool fetch(int row) override;
    bool fetchFirst() override;
    bool fetchLast() override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    void detachFromResultSet() override;

private:
    friend class SqlCipherDriver;
    const SqlCipherDriver* cipherDriver() const;
    sqlite3* connection() const;
    bool execute(const QVector<QVariant>& values);
    void finalize();
    void clearRows();
    void fail(const QString& text, QSqlError::ErrorType type);

    sqlite3_stmt* statement_ = nullptr;
    // Every row of the last execution: the statement runs to its end at once, so that it holds no
    // read lock on the file between fetches.
    QVector<QVector<QVariant>> rows_;
    QSqlRecord columns_;
    int rowsAffected_ = -1;
    qint64 lastInsertId_ = 0;
};
