#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

// What the database tests share: the SQL driver built in this tree, one named connection per
// use, and the command-line tools that look at the files from outside.
namespace dbtest {

// The tree's own plugins come before the installed ones.
inline void useBuiltSqlDrivers() {
    QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
}

// A connection of the "SQLITECIPHER" driver under a name of its own, removed when it goes.
class Connection {
public:
    Connection(const QString& path, const QString& password)
        : name_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), name_);
        db.setDatabaseName(path);
        db.setPassword(password);
    }
    ~Connection() {
        database().close();
        QSqlDatabase::removeDatabase(name_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }
    bool open() { return QSqlDatabase::database(name_, false).open(); }

private:
    QString name_;
};

struct Output {
    bool started = false;
    int exitCode = -1;
    QString out;
    QString err;
};

inline Output run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    Output result;
    result.started = process.waitForStarted(10000);
    if (!result.started) {
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace dbtest
