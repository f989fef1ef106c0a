#include "SqlCipherDriver.h"

#include "../SharedFileMode.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a statement waits for another connection's write lock on the same file.
constexpr int kBusyTimeoutMs = 5000;

QString errorText(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no connection");
}

QString errorCode(sqlite3* db) {
    return db ? QString::number(sqlite3_extended_errcode(db)) : QString();
}

// Every open of the SQLite library in this process, whatever the file (database, journal): a
// symbolic link at the last component of the path fails the open (ELOOP) instead of being followed.
int openWithoutFollowing(const char* path, int flags, int mode) {
    return ::open(path, flags | O_NOFOLLOW, mode);
}

// The unix layer turns a path whose last component is a symbolic link into the link's target, which
// its open then reaches as a plain file: here the path stays as given, only made absolute, so that
// the open meets the link itself.
int absolutePathAsGiven(sqlite3_vfs*, const char* path, int size, char* out) {
    QByteArray full(path);
    if (!full.startsWith('/')) {
        char folder[PATH_MAX];
        if (!::getcwd(folder, sizeof folder)) {
            return SQLITE_CANTOPEN;
        }
        full = QByteArray(folder) + '/' + full;
    }
    if (full.size() >= size) {
        return SQLITE_CANTOPEN;
    }
    std::memcpy(out, full.constData(), static_cast<size_t>(full.size()) + 1);
    return SQLITE_OK;
}

// The unix file layer as the database files are opened through it: one that reaches no file
// through a link planted at its name, even one put in place after the checks before the open.
// Null when the library does not let its open be replaced.
sqlite3_vfs* linkRefusingVfs() {
    static sqlite3_vfs* const vfs = []() -> sqlite3_vfs* {
        sqlite3_vfs* unix = sqlite3_vfs_find("unix");
        if (!unix || unix->iVersion < 3 || !unix->xSetSystemCall ||
            unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(openWithoutFollowing)) !=
                SQLITE_OK) {
            return nullptr;
        }
        static sqlite3_vfs own = *unix;
        own.zName = "qvprint-unix-nofollow";
        own.pNext = nullptr;
        own.xFullPathname = absolutePathAsGiven;
        return sqlite3_vfs_register(&own, 0) == SQLITE_OK ? &own : nullptr;
    }();
    return vfs;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when a database file may be opened at the path: a regular file reached without a symbolic
// link at its name, or nothing yet (missing set). Else why not.
QString refusalOfEntry(const QByteArray& path, bool& missing) {
    struct stat info {};
    missing = false;
    if (::lstat(path.constData(), &info) != 0) {
        missing = errno == ENOENT;
        return missing ? QString() : systemError(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        return QStringLiteral("is a symbolic link");
    }
    return S_ISREG(info.st_mode) ? QString() : QStringLiteral("is not a regular file");
}

// A new database file appears whole: written under a hidden name in its folder with its first
// page, which holds the key's salt, then linked to its name unless a file is there by then. Another
// program that opens the name meanwhile finds nothing or the finished file, never an empty one for
// which it would choose a salt of its own. Empty on success, else why not.
QString createWhole(const QByteArray& path, const QByteArray& key) {
    const QFileInfo info(QFile::decodeName(path));
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray hidden = folder + "/." + QFile::encodeName(info.fileName()) + ".new-XXXXXX";
    const int fd = ::mkostemp(hidden.data(), O_CLOEXEC);
    if (fd < 0) {
        return systemError(errno);
    }
    // SQLite gives the journal the database file's mode.
    shareWithFolderGroup(fd, folder.constData());
    ::close(fd);

    sqlite3* connection = nullptr;
    int rc =
        sqlite3_open_v2(hidden.constData(), &connection, SQLITE_OPEN_READWRITE, linkRefusingVfs()->zName);
    if (rc == SQLITE_OK) {
        rc = sqlite3_key(connection, key.constData(), key.size());
    }
    if (rc == SQLITE_OK) {
        // A write transaction on an empty file writes its first page.
        rc = sqlite3_exec(connection, "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr);
    }
    QString why = rc == SQLITE_OK ? QString() : errorText(connection);
    sqlite3_close(connection);
    if (why.isEmpty() && ::link(hidden.constData(), path.constData()) != 0 && errno != EEXIST) {
        why = systemError(errno);
    }
    ::unlink(hidden.constData());
    return why;
}

// Empty when the database file at path may be opened, made whole first when it is missing; else
// why not.
QString checkedOrCreated(const QByteArray& path, const QByteArray& key) {
    if (!linkRefusingVfs()) {
        return QStringLiteral("the SQLite library cannot refuse symbolic links");
    }
    bool missing = false;
    QString why = refusalOfEntry(path, missing);
    if (missing) {
        why = createWhole(path, key);
        // Made by another program meanwhile, it is checked as any file found there.
        if (why.isEmpty()) {
            why = refusalOfEntry(path, missing);
        }
    }
    return why;
}

QVariant::Type typeOfDeclaration(const QString& declared) {
    const QString type = declared.toLower();
    if (type.contains(QLatin1String("int"))) {
        return QVariant::LongLong;
    }
    if (type.contains(QLatin1String("real")) || type.contains(QLatin1String("floa")) ||
        type.contains(QLatin1String("doub")) || type.contains(QLatin1String("numeric"))) {
        return QVariant::Double;
    }
    if (type.contains(QLatin1String("blob"))) {
        return QVariant::ByteArray;
    }
    if (type.contains(QLatin1String("bool"))) {
        return QVariant::Bool;
    }
    return QVariant::String;
}

bool isSpaceOrSeparator(const char* text) {
    for (; *text; ++text) {
        if (!QChar::isSpace(static_cast<uchar>(*text)) && *text != ';') {
            return false;
        }
    }
    return true;
}

int bindParameter(sqlite3_stmt* statement, int index, const QVariant& value) {
    if (value.isNull()) {
        return sqlite3_bind_null(statement, index);
    }
    switch (static_cast<int>(value.userType())) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    }
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QDateTime: {
        // SQLite's own date-time text, which sorts and compares in time order.
        const QDateTime time = value.toDateTime();
        const QString format = time.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const QByteArray text = time.toString(format).toUtf8();
        return sqlite3_bind_text(statement, index, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text(statement, index, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    }
}

QVariant columnValue(sqlite3_stmt* statement, int column, QVariant::Type declared) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_NULL:
        return QVariant(declared);
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    }
}

} // namespace

SqlCipherDriver::SqlCipherDriver(QObject* parent) : QSqlDriver(parent) {}

SqlCipherDriver::~SqlCipherDriver() {
    close();
}

bool SqlCipherDriver::hasFeature(DriverFeature feature) const {
    switch (feature) {
    case Transactions:
    case QuerySize:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case BLOB:
    case Unicode:
    case SimpleLocking:
    case FinishQuery:
        return true;
    default:
        return false;
    }
}

bool SqlCipherDriver::open(const QString& db, const QString&, const QString& password, const QString&, int,
                           const QString&) {
    if (isOpen()) {
        close();
    }
    // Without a key SQLCipher writes a plain SQLite file: refuse rather than store in the clear.
    if (password.isEmpty()) {
        setLastError(QSqlError(tr("Error opening database"), tr("no database password given"),
                               QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }
    const QByteArray key = password.toUtf8();
    const QByteArray path = QFile::encodeName(db);
    // An empty name is a private temporary database, ":memory:" one in memory: no file to check.
    const bool namedFile = !db.isEmpty() && db != QLatin1String(":memory:");
    if (namedFile) {
        const QString why = checkedOrCreated(path, key);
        if (!why.isEmpty()) {
            qWarning() << "SQLITECIPHER: not opening" << db << why;
            setLastError(QSqlError(tr("Error opening database"), db + QLatin1String(": ") + why,
                                   QSqlError::ConnectionError));
            setOpenError(true);
            return false;
        }
    }
    sqlite3* connection = nullptr;
    // A named file is there by now; were it gone, the open fails rather than make it anew.
    int rc = namedFile ? sqlite3_open_v2(path.constData(), &connection, SQLITE_OPEN_READWRITE,
                                         linkRefusingVfs()->zName)
                       : sqlite3_open_v2(path.constData(), &connection,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_key(connection, key.constData(), key.size());
    }
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(connection, kBusyTimeoutMs);
        // The key is only tried on the first read: a wrong key shows as "file is not a database".
        rc = sqlite3_exec(connection, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        setLastError(QSqlError(tr("Error opening database"), errorText(connection),
                               QSqlError::ConnectionError, errorCode(connection)));
        sqlite3_close(connection);
        setOpenError(true);
        return false;
    }
    handle_ = connection;
    setOpen(true);
    setOpenError(false);
    return true;
}

void SqlCipherDriver::close() {
    if (!handle_) {
        return;
    }
    for (SqlCipherResult* result : results_) {
        result->finalize();
    }
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult* SqlCipherDriver::createResult() const {
    return new SqlCipherResult(this);
}

bool SqlCipherDriver::execute(const char* sql, QSqlError::ErrorType type, const QString& what) {
    if (!handle_) {
        setLastError(QSqlError(what, tr("database not open"), type));
        return false;
    }
    if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        setLastError(QSqlError(what, errorText(handle_), type, errorCode(handle_)));
        return false;
    }
    return true;
}

// The write lock is taken at the start: a transaction that read under a shared lock and then
// writes fails at once ("database is locked") when another connection's write is under way, where
// one that begins with the write lock waits its turn.
bool SqlCipherDriver::beginTransaction() {
    return execute("BEGIN IMMEDIATE", QSqlError::TransactionError, tr("Unable to begin transaction"));
}

bool SqlCipherDriver::commitTransaction() {
    return execute("COMMIT", QSqlError::TransactionError, tr("Unable to commit transaction"));
}

bool SqlCipherDriver::rollbackTransaction() {
    return execute("ROLLBACK", QSqlError::TransactionError, tr("Unable to roll back transaction"));
}

QStringList SqlCipherDriver::tables(QSql::TableType type) const {
    QStringList names;
    if (!handle_) {
        return names;
    }
    if (type & QSql::SystemTables) {
        names << QStringLiteral("sqlite_master");
    }
    QByteArray sql;
    if ((type & QSql::Tables) && (type & QSql::Views)) {
        sql = "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'";
    } else if (type & QSql::Tables) {
        sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'";
    } else if (type & QSql::Views) {
        sql = "SELECT name FROM sqlite_master WHERE type = 'view'";
    } else {
        return names;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        return names;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return names;
}

QSqlRecord SqlCipherDriver::record(const QString& tableName) const {
    QSqlRecord fields;
    if (!handle_) {
        return fields;
    }
    const QString table = stripDelimiters(tableName, TableName);
    const QByteArray sql =
        QStringLiteral("PRAGMA table_info(%1)").arg(escapeIdentifier(table, TableName)).toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        return fields;
    }
    // table_info columns: cid, name, type, notnull, dflt_value, pk
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        const QString declared =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
        QSqlField field(name, typeOfDeclaration(declared), table);
        field.setRequired(sqlite3_column_int(statement, 3) != 0);
        field.setAutoValue(sqlite3_column_int(statement, 5) != 0 &&
                           declared.toLower() == QLatin1String("integer"));
        fields.append(field);
    }
    sqlite3_finalize(statement);
    return fields;
}

QString SqlCipherDriver::escapeIdentifier(const QString& identifier, IdentifierType) const {
    if (identifier.size() > 2 && identifier.startsWith(QLatin1Char('"')) &&
        identifier.endsWith(QLatin1Char('"'))) {
        return identifier;
    }
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

SqlCipherResult::SqlCipherResult(const SqlCipherDriver* driver) : QSqlResult(driver) {
    driver->results_.append(this);
}

SqlCipherResult::~SqlCipherResult() {
    finalize();
    // The driver may already be gone when its connection was removed before the query.
    if (const SqlCipherDriver* driver = cipherDriver()) {
        driver->results_.removeAll(this);
    }
}

const SqlCipherDriver* SqlCipherResult::cipherDriver() const {
    return static_cast<const SqlCipherDriver*>(driver());
}

sqlite3* SqlCipherResult::connection() const {
    const SqlCipherDriver* driver = cipherDriver();
    return driver ? driver->handle_ : nullptr;
}

void SqlCipherResult::finalize() {
    if (statement_) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

void SqlCipherResult::clearRows() {
    rows_.clear();
    columns_.clear();
    rowsAffected_ = -1;
}

void SqlCipherResult::fail(const QString& text, QSqlError::ErrorType type) {
    setLastError(QSqlError(text, errorText(connection()), type, errorCode(connection())));
    setActive(false);
}

bool SqlCipherResult::prepare(const QString& query) {
    finalize();
    clearRows();
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    sqlite3* db = connection();
    if (!db || !driver()->isOpen()) {
        setLastError(QSqlError(QObject::tr("Unable to prepare statement"), QObject::tr("database not open"),
                               QSqlError::StatementError));
        return false;
    }
    const QByteArray sql = query.toUtf8();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), sql.size(), &statement_, &tail) != SQLITE_OK) {
        fail(QObject::tr("Unable to prepare statement"), QSqlError::StatementError);
        finalize();
        return false;
    }
    // One statement per query: a second one would run unseen, or be dropped without a word.
    if (tail && !isSpaceOrSeparator(tail)) {
        sqlite3_stmt* next = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
        const bool more = rc != SQLITE_OK || next;
        sqlite3_finalize(next);
        if (more) {
            finalize();
            setLastError(QSqlError(QObject::tr("Unable to prepare statement"),
                                   QObject::tr("only one statement can be run at a time"),
                                   QSqlError::StatementError));
            return false;
        }
    }
    if (!statement_) {
        setLastError(QSqlError(QObject::tr("Unable to prepare statement"), QObject::tr("no statement given"),
                               QSqlError::StatementError));
        return false;
    }
    setSelect(sqlite3_column_count(statement_) > 0);
    return true;
}

bool SqlCipherResult::exec() {
    return execute(boundValues());
}

// A query run as text has no bound values, whatever an earlier prepare of the same query held.
bool SqlCipherResult::reset(const QString& query) {
    return prepare(query) && execute({});
}

bool SqlCipherResult::execute(const QVector<QVariant>& values) {
    if (!statement_) {
        setLastError(QSqlError(QObject::tr("Unable to execute statement"),
                               QObject::tr("no prepared statement"), QSqlError::StatementError));
        return false;
    }
    sqlite3* db = connection();
    clearRows();
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);

    const int parameters = sqlite3_bind_parameter_count(statement_);
    if (values.size() != parameters) {
        setLastError(QSqlError(
            QObject::tr("Unable to execute statement"),
            QObject::tr("parameter count mismatch: %1 given, %2 expected").arg(values.size()).arg(parameters),
            QSqlError::StatementError));
        return false;
    }
    for (int i = 0; i < parameters; ++i) {
        if (bindParameter(statement_, i + 1, values.at(i)) != SQLITE_OK) {
            fail(QObject::tr("Unable to bind parameters"), QSqlError::StatementError);
            return false;
        }
    }

    const int columnCount = sqlite3_column_count(statement_);
    QVector<QVariant::Type> declared(columnCount, QVariant::String);
    for (int i = 0; i < columnCount; ++i) {
        declared[i] = typeOfDeclaration(QString::fromUtf8(sqlite3_column_decltype(statement_, i)));
        QSqlField field(QString::fromUtf8(sqlite3_column_name(statement_, i)), declared[i],
                        QString::fromUtf8(sqlite3_column_table_name(statement_, i)));
        columns_.append(field);
    }

    const int changesBefore = sqlite3_total_changes(db);
    int rc;
    while ((rc = sqlite3_step(statement_)) == SQLITE_ROW) {
        QVector<QVariant> row(columnCount);
        for (int i = 0; i < columnCount; ++i) {
            row[i] = columnValue(statement_, i, declared[i]);
        }
        rows_.append(row);
    }
    if (rc != SQLITE_DONE) {
        // sqlite3_reset carries the statement's own error into the connection's message.
        sqlite3_reset(statement_);
        rows_.clear();
        fail(QObject::tr("Unable to fetch row"), QSqlError::StatementError);
        return false;
    }
    rowsAffected_ = isSelect() ? -1 : sqlite3_total_changes(db) - changesBefore;
    lastInsertId_ = sqlite3_last_insert_rowid(db);
    sqlite3_reset(statement_);
    setActive(true);
    return true;
}

QVariant SqlCipherResult::data(int field) {
    if (at() < 0 || at() >= rows_.size() || field < 0 || field >= rows_.at(at()).size()) {
        return QVariant();
    }
    return rows_.at(at()).at(field);
}

bool SqlCipherResult::isNull(int field) {
    return data(field).isNull();
}

bool SqlCipherResult::fetch(int row) {
    if (!isActive() || row < 0 || row >= rows_.size()) {
        return false;
    }
    setAt(row);
    return true;
}

bool SqlCipherResult::fetchFirst() {
    return fetch(0);
}

bool SqlCipherResult::fetchLast() {
    return fetch(rows_.size() - 1);
}

int SqlCipherResult::size() {
    return isSelect() ? rows_.size() : -1;
}

int SqlCipherResult::numRowsAffected() {
    return rowsAffected_;
}

QSqlRecord SqlCipherResult::record() const {
    return isActive() && isSelect() ? columns_ : QSqlRecord();
}

QVariant SqlCipherResult::lastInsertId() const {
    return isActive() ? QVariant(lastInsertId_) : QVariant();
}

void SqlCipherResult::detachFromResultSet() {
    if (statement_) {
        sqlite3_reset(statement_);
    }
}
