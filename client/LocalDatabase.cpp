/*
 * Keeps print logs, user logs and settings in one database file that several programs share. Every
 * operation that touches the file goes through run() to runHere(), which makes the folder, takes
 * the folder's lock, opens a connection of its own, makes the table if needed and only then calls
 * the operation's work. Log queries turn a JSON filter into a condition with bound values and
 * return their rows as JSON text. The int results use -1 for failure; the lock and the connection
 * last for one operation only.
 */
#include "LocalDatabase.h"

#include "AwayFromWindow.h"
#include "SharedSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed width with the largest unit first, so the comparisons of stored texts in BETWEEN and <
// follow the order of time: "09:59:59" sorts before "10:00:00" on the same day. Fractions of a
// second are dropped.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// IF NOT EXISTS lets ensureTable() run this on a file that already has the table; an existing
// table keeps the columns it has. "collate" is quoted because it is an SQL keyword, like "key" and
// "group" in the settings table.
const char* const kCreatePrintLog =
    "CREATE TABLE IF NOT EXISTS tbl_print_log (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, job_id TEXT, "
    "name TEXT, type TEXT, device_ip TEXT, device_name TEXT, device_mac TEXT, client_ip TEXT, "
    "client_name TEXT, paper_type TEXT, pages INTEGER, copies INTEGER, duplex INTEGER, color INTEGER, "
    "\"collate\" INTEGER, file_name TEXT, file_size TEXT, create_file_time TIMESTAMP, job_info TEXT, "
    "result TEXT, begin_time TIMESTAMP, end_time TIMESTAMP)";
const char* const kCreateUserLog =
    "CREATE TABLE IF NOT EXISTS tbl_user_log (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "user_name TEXT, event_type TEXT, event TEXT, result_code INTEGER, oper_time TIMESTAMP, device_mac TEXT)";
const char* const kCreateSettings = "CREATE TABLE IF NOT EXISTS tbl_settings (id INTEGER PRIMARY KEY "
                                    "AUTOINCREMENT NOT NULL, \"key\" TEXT, \"value\" TEXT, \"group\" TEXT)";

// The 21 data columns of tbl_print_log in the order of PrintLogRecord.
const char* const kPrintLogColumns =
    "job_id, name, type, device_ip, device_name, device_mac, client_ip, client_name, paper_type, pages, "
    "copies, duplex, color, \"collate\", file_name, file_size, create_file_time, job_info, result, "
    "begin_time, end_time";
// The order is shared by the binds in addUserLog() and the column numbers 0 to 5 in userLogRow();
// a change here has to be made in both.
const char* const kUserLogColumns = "user_name, event_type, event, result_code, oper_time, device_mac";

QString sql(const char* text) {
    return QString::fromLatin1(text);
}

// Times are stored as local time without a zone, which is how readTime() takes them back. An
// invalid time becomes a null string and is stored as NULL.
QVariant timeValue(const QDateTime& time) {
    return time.isValid() ? QVariant(time.toLocalTime().toString(kTimeFormat)) : QVariant(QVariant::String);
}

QDateTime readTime(const QVariant& value) {
    return QDateTime::fromString(value.toString(), kTimeFormat);
}

// Needs no toLocalTime(), since the times given to it come from readTime() and are local already.
// An invalid time, such as one stored as NULL, becomes an empty text.
QString timeText(const QDateTime& time) {
    return time.isValid() ? time.toString(kTimeFormat) : QString();
}

// A missing key reads as an empty text and gives an invalid time, so callers need just one
// isValid() check for both absent and unreadable times.
QDateTime parseTime(const QJsonObject& object, const char* key) {
    return QDateTime::fromString(object.value(QLatin1String(key)).toString(), kTimeFormat);
}

// Direct calls treat a text that does not parse as an empty object.
QJsonObject parseLoosely(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Two rows a and b give {"result":[a,b],"resultCode":0}. The code is fixed at 0 because
// queryRows() makes this text only after success; failures are told by the return value alone.
QString resultText(const QJsonArray& rows) {
    QJsonObject object;
    object.insert(QStringLiteral("resultCode"), 0);
    object.insert(QStringLiteral("result"), rows);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool execLogged(QSqlQuery& query) {
    if (query.exec()) {
        return true;
    }
    qDebug() << "local database:" << query.lastError().text();
    return false;
}

bool prepareLogged(QSqlQuery& query, const QString& text) {
    if (query.prepare(text)) {
        return true;
    }
    qDebug() << "local database:" << query.lastError().text();
    return false;
}

// The values are bound by position, so their order must be that of kPrintLogColumns. Swapping two
// of them would raise no error but store each in the other's column.
void bindPrintLog(QSqlQuery& q, const PrintLogRecord& r) {
    for (const QVariant& value : {QVariant(r.job_id),
                                  QVariant(r.name),
                                  QVariant(r.type),
                                  QVariant(r.device_ip),
                                  QVariant(r.device_name),
                                  QVariant(r.device_mac),
                                  QVariant(r.client_ip),
                                  QVariant(r.client_name),
                                  QVariant(r.paper_type),
                                  QVariant(r.pages),
                                  QVariant(r.copies),
                                  QVariant(r.duplex),
                                  QVariant(r.color),
                                  QVariant(r.collate),
                                  QVariant(r.file_name),
                                  QVariant(r.file_size),
                                  timeValue(r.create_file_time),
                                  QVariant(r.job_info),
                                  QVariant(r.result),
                                  timeValue(r.begin_time),
                                  timeValue(r.end_time)}) {
        q.addBindValue(value);
    }
}

// The column numbers hold only for a select that lists kPrintLogColumns from the start, with q
// standing on a row. A NULL reads as an empty text, as 0 or as an invalid time.
PrintLogRecord readPrintLog(const QSqlQuery& q) {
    PrintLogRecord r;
    r.job_id = q.value(0).toString();
    r.name = q.value(1).toString();
    r.type = q.value(2).toString();
    r.device_ip = q.value(3).toString();
    r.device_name = q.value(4).toString();
    r.device_mac = q.value(5).toString();
    r.client_ip = q.value(6).toString();
    r.client_name = q.value(7).toString();
    r.paper_type = q.value(8).toString();
    r.pages = q.value(9).toLongLong();
    r.copies = q.value(10).toLongLong();
    r.duplex = q.value(11).toLongLong();
    r.color = q.value(12).toLongLong();
    r.collate = q.value(13).toLongLong();
    r.file_name = q.value(14).toString();
    r.file_size = q.value(15).toString();
    r.create_file_time = readTime(q.value(16));
    r.job_info = q.value(17).toString();
    r.result = q.value(18).toString();
    r.begin_time = readTime(q.value(19));
    r.end_time = readTime(q.value(20));
    return r;
}

// The numbers go out as JSON strings, so 12 pages become "12"; a reader of the result has to
// expect text.
QJsonObject printLogRow(const PrintLogRecord& r) {
    return QJsonObject{
        {QStringLiteral("jobId"), r.job_id},
        {QStringLiteral("name"), r.name},
        {QStringLiteral("type"), r.type},
        {QStringLiteral("deviceIp"), r.device_ip},
        {QStringLiteral("deviceName"), r.device_name},
        {QStringLiteral("deviceMac"), r.device_mac},
        {QStringLiteral("clientIp"), r.client_ip},
        {QStringLiteral("clientName"), r.client_name},
        {QStringLiteral("paperType"), r.paper_type},
        {QStringLiteral("pages"), QString::number(r.pages)},
        {QStringLiteral("copies"), QString::number(r.copies)},
        {QStringLiteral("duplex"), QString::number(r.duplex)},
        {QStringLiteral("color"), QString::number(r.color)},
        {QStringLiteral("collate"), QString::number(r.collate)},
        {QStringLiteral("fileName"), r.file_name},
        {QStringLiteral("fileSize"), r.file_size},
        {QStringLiteral("createFileTime"), timeText(r.create_file_time)},
        {QStringLiteral("jobInfo"), r.job_info},
        {QStringLiteral("result"), r.result},
        {QStringLiteral("beginTime"), timeText(r.begin_time)},
        {QStringLiteral("endTime"), timeText(r.end_time)},
    };
}

QJsonObject userLogRow(const QSqlQuery& q) {
    return QJsonObject{
        {QStringLiteral("userName"), q.value(0).toString()},
        {QStringLiteral("eventType"), q.value(1).toString()},
        {QStringLiteral("event"), q.value(2).toString()},
        {QStringLiteral("resultCode"), QString::number(q.value(3).toLongLong())},
        {QStringLiteral("operTime"), timeText(readTime(q.value(4)))},
        {QStringLiteral("deviceMac"), q.value(5).toString()},
    };
}

// A log query's condition: the time range when both ends read, narrowed by the keyword when one is
// given; without a valid range, the keyword alone.
struct Condition {
    QString where;
    QVariantList values;
};

// Builds the clause and its values side by side, so the nth value belongs to the nth question
// mark. With both times and a keyword, the print log gets "begin_time BETWEEN ? AND ? AND
// client_ip LIKE ?" and three values. If one of the two times is missing or unreadable, the range
// is dropped altogether. The keyword clause is then used even for an empty keyword, so the text
// after WHERE is never empty.
Condition logCondition(const QJsonObject& query, const QString& timeColumn, const QString& keywordClause,
                       const QVariant& keywordValue, bool keywordGiven) {
    const QDateTime begin = parseTime(query, "beginTime");
    const QDateTime end = parseTime(query, "endTime");
    Condition condition;
    if (begin.isValid() && end.isValid()) {
        condition.where = timeColumn + QStringLiteral(" BETWEEN ? AND ?");
        condition.values << timeValue(begin) << timeValue(end);
        if (!keywordGiven) {
            return condition;
        }
        condition.where += QStringLiteral(" AND ");
    }
    condition.where += keywordClause;
    condition.values << keywordValue;
    return condition;
}

// Runs a prepared select and hands each row to onRow; false when the statement failed.
bool selectRows(QSqlDatabase& db, const QString& text, const QVariantList& values,
                const std::function<void(const QSqlQuery&)>& onRow) {
    QSqlQuery q(db);
    if (!prepareLogged(q, text)) {
        return false;
    }
    for (const QVariant& value : values) {
        q.addBindValue(value);
    }
    if (!execLogged(q)) {
        return false;
    }
    while (q.next()) {
        onRow(q);
    }
    return true;
}

// One connection of the operation's own, gone when the operation ends.
class ScopedConnection {
public:
    // Qt keeps connections by name, and adding one under a used name replaces the other. The fresh
    // UUID keeps operations that run at the same time in one process apart.
    explicit ScopedConnection(const QString& path)
        : name_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), name_);
        db.setDatabaseName(path);
        db.setHostName(QStringLiteral("localhost"));
        db.setUserName(QStringLiteral("root"));
        db.setPassword(SharedSettings::instance().databasePassword());
    }
    ~ScopedConnection() {
        // The false keeps database() from opening the connection. The temporary handle is gone at
        // the end of this statement, as removeDatabase() wants no handle or query left in use.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }

private:
    const QString name_;
};

} // namespace

// Makes the last folder of the path with the shared mode and the group of the folder above it. A
// folder that exists already is left as it is, with its own mode and group. Missing folders
// further up are made by mkpath() and do not get the shared mode.
bool makeSharedFolder(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return true;
    }
    const QString above = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(above)) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), kSharedFolderMode) != 0) {
        // Made meanwhile by another program: its maker sets it up.
        return errno == EEXIST && QFileInfo(path).isDir();
    }
    struct stat aboveInfo {};
    if (::stat(QFile::encodeName(above).constData(), &aboveInfo) == 0) {
        // Fails only when the user is not in that group; the folder then keeps the user's group.
        [[maybe_unused]] const int changed =
            ::chown(native.constData(), static_cast<uid_t>(-1), aboveInfo.st_gid);
    }
    // After the chown, which may clear the set-group-ID bit; the umask has taken bits from mkdir's.
    return ::chmod(native.constData(), kSharedFolderMode) == 0;
}

// Relative to the program file, not to the working directory: a program in /x/bin gets
// /x/bin/../data/database.
QString localDatabaseFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../data/database");
}

QString localDatabaseFile(const QString& fileName, const QString& folder) {
    return folder + QLatin1Char('/') + fileName;
}

DatabaseLock::DatabaseLock(const QString& folder) : folder_(folder) {}

// Takes the lock without blocking and tries again until waitMs has passed, which a blocking
// flock() could not limit. The pauses double from 1 ms up to 50 ms, and the last is cut to the
// time left: for 10 ms they are about 1, 2, 4 and 3, followed by one last try. A waitMs of 0 means
// a single try. The lock belongs to the open folder, so the system drops it when a program ends
// without giving it back.
bool DatabaseLock::tryLock(int waitMs) {
    // The folder a link at the name leads to counts: the database folder may be moved to another disk.
    fd_.reset(::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid()) {
        qWarning().noquote() << "local database: no lock on" << folder_ << ':' << qt_error_string(errno);
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    int pauseMs = 1;
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        // A lock held elsewhere or an interrupted call is worth another try; other errors would
        // only repeat, so they end the wait at once.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qWarning().noquote() << "local database: no lock on" << folder_ << ':' << qt_error_string(errno);
            break;
        }
        const qint64 left = waitMs - waited.elapsed();
        if (left <= 0) {
            break;
        }
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(pauseMs, left)));
        pauseMs = qMin(pauseMs * 2, 50);
    }
    fd_.reset();
    return false;
}

// An empty lockFolder means the folder of the database file. Programs that share the file must end
// up with the same lock folder, or they would not keep each other out.
LocalDatabase::LocalDatabase(const QString& path, const QString& lockFolder, int lockWaitMs)
    : path_(path), lockFolder_(lockFolder.isEmpty() ? QFileInfo(path).absolutePath() : lockFolder),
      lockWaitMs_(lockWaitMs) {}

int LocalDatabase::run(const char* operation, Table table, const Work& work, const char* lockedMessage) {
    // Another program may hold the lock for the whole wait: no window stops painting meanwhile.
    int result = -1;
    // The lambda writes to this function's locals by reference, so runAwayFromWindow() must not
    // return before it has run. If it did not run at all, the result would stay -1.
    runAwayFromWindow([&] { result = runHere(operation, table, work, lockedMessage); });
    return result;
}

// Each step needs the one before it, and the first that fails ends the operation with -1 before
// work has been called. Once work runs, its return value is the result.
int LocalDatabase::runHere(const char* operation, Table table, const Work& work, const char* lockedMessage) {
    qDebug() << operation << lockFolder_;
    const QFileInfo file(path_);
    // The folder is the lock, so it is made first; two programs may make it at once.
    if (!makeSharedFolder(file.absolutePath())) {
        qDebug() << "local database: cannot make the folder" << file.absolutePath();
        return -1;
    }
    DatabaseLock lock(lockFolder_);
    if (!lock.tryLock(lockWaitMs_)) {
        qDebug() << "local database: the lock is held" << lockFolder_;
        return -1;
    }
    qDebug() << lockedMessage;

    // Asked under the lock, so that no other program taking it makes the file in between, and
    // before open(), which makes a missing file.
    const bool fileIsNew = !file.exists();
    // Declared after the lock and before db, so the end of the function destroys them in the
    // needed order: first the handle db, then the connection, which closes the file, and the lock
    // last. The file is thus closed before another program gets its turn.
    ScopedConnection connection(path_);
    QSqlDatabase db = connection.database();
    if (!db.open()) {
        qDebug() << "local database: cannot open" << path_ << db.lastError().text();
        return -1;
    }
    if (!ensureTable(db, table, fileIsNew)) {
        return -1;
    }
    return work(db);
}

// Each Table value serves as a bit in readyTables_, so that the create statement need not run on
// each operation. The remembered bit does not count for a file that was not there before this
// operation.
bool LocalDatabase::ensureTable(QSqlDatabase& db, Table table, bool fileIsNew) {
    if (!fileIsNew && (readyTables_.load() & table)) {
        return true;
    }
    const char* create = table == PrintLog  ? kCreatePrintLog
                         : table == UserLog ? kCreateUserLog
                                            : kCreateSettings;
    QSqlQuery q(db);
    if (!q.exec(sql(create))) {
        qDebug() << "local database: cannot make the table" << q.lastError().text();
        return false;
    }
    // Set only after the statement has succeeded, so a failed try is repeated by the next
    // operation on the table.
    readyTables_ |= table;
    return true;
}

// Collects the rows while the lock is held and writes result only on success; after a failure the
// caller's text is unchanged. No matching rows is a success with an empty "result" array.
int LocalDatabase::queryRows(const char* operation, Table table, const QString& select,
                             const QVariantList& values, const RowText& rowText, QString& result) {
    QJsonArray rows;
    const int rc = run(operation, table, [&](QSqlDatabase& db) {
        return selectRows(db, select, values, [&](const QSqlQuery& q) { rows.append(rowText(q)); }) ? 0 : -1;
    });
    // The text is made after the lock has been given back.
    if (rc == 0) {
        result = resultText(rows);
    }
    return rc;
}

int LocalDatabase::queryLocalsettings(QString& result) {
    return queryRows(
        "queryLocalsettings", Settings, sql("SELECT \"key\", \"value\", \"group\" FROM tbl_settings"), {},
        [](const QSqlQuery& q) {
            return QJsonObject{{QStringLiteral("key"), q.value(0).toString()},
                               {QStringLiteral("value"), q.value(1).toString()},
                               {QStringLiteral("group"), q.value(2).toString()}};
        },
        result);
}

// Adds the setting or, when its key is already stored, changes just the value. With "lang", "en",
// "ui" stored, adding "lang", "de", "x" leaves the group "ui" and sets the value "de".
int LocalDatabase::addSetting(SettingRecord setting) {
    return run(
        "addSetting", Settings,
        [&](QSqlDatabase& db) {
            // The lookup and the change go together or not at all.
            if (!db.transaction()) {
                return -1;
            }
            bool found = false;
            TblSettings stored;
            const bool looked = selectRows(
                db, sql("SELECT id, \"key\", \"value\", \"group\" FROM tbl_settings WHERE \"key\" = ?"),
                {setting.key}, [&](const QSqlQuery& q) {
                    // The table does not force keys to be unique, so several rows may match. The
                    // first one returned is taken, and its id limits the update to that row.
                    if (!found) {
                        stored.id = q.value(0).toLongLong();
                        stored.key = q.value(1).toString();
                        stored.group = q.value(3).toString();
                        found = true;
                    }
                });
            QSqlQuery q(db);
            bool ok = looked;
            if (ok && !found) {
                qDebug() << "add log";
                ok = prepareLogged(
                    q, sql("INSERT INTO tbl_settings (\"key\", \"value\", \"group\") VALUES (?, ?, ?)"));
                q.addBindValue(setting.key);
                q.addBindValue(setting.value);
                q.addBindValue(setting.group);
                // After a failed prepare the binds above still run, but the && keeps the statement
                // from being executed.
                ok = ok && execLogged(q);
                qDebug() << "add log 1";
            } else if (ok) {
                // The stored name and group stay; only the value changes.
                ok = prepareLogged(q, sql("UPDATE tbl_settings SET \"key\" = ?, \"value\" = ?, \"group\" = ? "
                                          "WHERE id = ?"));
                q.addBindValue(stored.key);
                q.addBindValue(setting.value);
                q.addBindValue(stored.group);
                q.addBindValue(stored.id);
                ok = ok && execLogged(q);
            }
            // A failed lookup, prepare or execution all end up here, so the transaction never
            // stays open on this path.
            if (!ok) {
                db.rollback();
                return -1;
            }
            return db.commit() ? 0 : -1;
        },
        "lock settings table success");
}

// Chooses the handler by "logType": 0 for the user log, 1 for the print log, -1 returned for other
// numbers. Text that is no JSON, or has no such key, is refused here, while the handlers parse
// loosely. They get the whole text and parse it again for their own fields.
int LocalDatabase::dispatch(const QString& text, const std::function<int(const QString&)>& userLog,
                            const std::function<int(const QString&)>& printLog) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return -1;
    }
    const QJsonObject object = document.object();
    if (!object.contains(QStringLiteral("logType"))) {
        return -1;
    }
    switch (object.value(QStringLiteral("logType")).toInt()) {
    case 0:
        return userLog(text);
    case 1:
        return printLog(text);
    default:
        return -1;
    }
}

int LocalDatabase::queryLogByType(QString query, QString& result) {
    return dispatch(
        query, [&](const QString& text) { return queryUserLog(text, result); },
        [&](const QString& text) { return queryPrintLog(text, result); });
}

// Gives the same JSON text as the query; writing it to a file is left to the caller.
int LocalDatabase::exportLogByType(QString query, QString& result) {
    return queryLogByType(query, result);
}

// The keyword sits one level down, as in {"keyword":{"clientIp":"abc"}}, and matches anywhere in
// the address, since it is bound as "%abc%". The range applies to the time a job began.
int LocalDatabase::queryPrintLog(QString query, QString& result) {
    const QJsonObject object = parseLoosely(query);
    const QString keyword =
        object.value(QStringLiteral("keyword")).toObject().value(QStringLiteral("clientIp")).toString();
    const Condition condition =
        logCondition(object, QStringLiteral("begin_time"), QStringLiteral("client_ip LIKE ?"),
                     QString(QLatin1Char('%') + keyword + QLatin1Char('%')), !keyword.isEmpty());
    return queryRows(
        "queryPrintLog", PrintLog,
        QStringLiteral("SELECT %1 FROM tbl_print_log WHERE %2").arg(sql(kPrintLogColumns), condition.where),
        condition.values, [](const QSqlQuery& q) { return printLogRow(readPrintLog(q)); }, result);
}

// Works like queryPrintLog(), except that the keyword must equal the whole user name and the range
// applies to oper_time.
int LocalDatabase::queryUserLog(QString query, QString& result) {
    const QJsonObject object = parseLoosely(query);
    const QString keyword =
        object.value(QStringLiteral("keyword")).toObject().value(QStringLiteral("userName")).toString();
    const Condition condition = logCondition(object, QStringLiteral("oper_time"),
                                             QStringLiteral("user_name = ?"), keyword, !keyword.isEmpty());
    return queryRows(
        "queryUserLog", UserLog,
        QStringLiteral("SELECT %1 FROM tbl_user_log WHERE %2").arg(sql(kUserLogColumns), condition.where),
        condition.values, userLogRow, result);
}

// Returns 1 when a job was found, 0 when there is none and -1 on failure, so 0 does not mean a
// filled record as it might elsewhere. The caller's record is written only for 1. If several rows
// carry the job id, the first one returned counts.
int LocalDatabase::queryLog(QString jobId, PrintLogRecord& record) {
    bool found = false;
    PrintLogRecord first;
    const int rc = run("queryLog", PrintLog, [&](QSqlDatabase& db) {
        const QString text =
            QStringLiteral("SELECT %1 FROM tbl_print_log WHERE job_id = ?").arg(sql(kPrintLogColumns));
        return selectRows(db, text, {jobId},
                          [&](const QSqlQuery& q) {
                              if (!found) {
                                  first = readPrintLog(q);
                                  found = true;
                              }
                          })
                   ? 0
                   : -1;
    });
    if (rc != 0) {
        return rc;
    }
    if (found) {
        record = first;
    }
    return found ? 1 : 0;
}

// Takes the same "logType" as the queries, plus "timeBefore" in the format of kTimeFormat, which
// the chosen handler reads.
int LocalDatabase::deleteLogByTime(QString filter) {
    return dispatch(
        filter, [&](const QString& text) { return deleteUserLogByTime(text); },
        [&](const QString& text) { return deletePrintLogByTime(text); });
}

namespace {

// Rows older than "timeBefore"; a missing or unreadable time compares with null and matches nothing.
int deleteOlder(QSqlDatabase& db, const char* table, const char* timeColumn, const QString& filter) {
    const QDateTime before = parseTime(parseLoosely(filter), "timeBefore");
    QSqlQuery q(db);
    // Names of tables and columns cannot be bound as values, so they go into the text; both
    // callers pass constants. The comparison is strict: a row of exactly the given time stays, and
    // so does one whose time is NULL.
    if (!prepareLogged(q, QStringLiteral("DELETE FROM %1 WHERE %2 < ?").arg(sql(table), sql(timeColumn)))) {
        return -1;
    }
    q.addBindValue(timeValue(before));
    return execLogged(q) ? 0 : -1;
}

} // namespace

// The result tells whether the statement ran, not how many rows went: a filter that matches
// nothing also gives 0.
int LocalDatabase::deletePrintLogByTime(QString filter) {
    return run("deletePrintLogByTime", PrintLog,
               [&](QSqlDatabase& db) { return deleteOlder(db, "tbl_print_log", "begin_time", filter); });
}

int LocalDatabase::deleteUserLogByTime(QString filter) {
    return run("deleteUserLogByTime", UserLog,
               [&](QSqlDatabase& db) { return deleteOlder(db, "tbl_user_log", "oper_time", filter); });
}

bool LocalDatabase::addPrintLog(PrintLogRecord record) {
    const int rc = run("addPrintLog", PrintLog, [&](QSqlDatabase& db) {
        qDebug() << "TblPrintLog database init";
        QSqlQuery q(db);
        // The 20 repeats and the last question mark make 21 placeholders, one for each column in
        // kPrintLogColumns. The id is not among them, because the database assigns it.
        if (!prepareLogged(
                q, QStringLiteral("INSERT INTO tbl_print_log (%1) VALUES (%2)")
                       .arg(sql(kPrintLogColumns), QStringLiteral("?, ").repeated(20) + QLatin1Char('?')))) {
            return -1;
        }
        bindPrintLog(q, record);
        qDebug() << "add log";
        const bool ok = execLogged(q);
        qDebug() << "add log 1";
        return ok ? 0 : -1;
    });
    qDebug() << "TblPrintLog database close";
    return rc == 0;
}

// The name is settled before run(), so no lock is held meanwhile, and the token is used only when
// the record has no name of its own. Without any name nothing is stored and the result is -1.
int LocalDatabase::addUserLog(UserLogRecord record, QString token) {
    QString userName = record.user_name;
    if (userName.isEmpty()) {
        userName = lookupUserName(token);
    }
    if (userName.isEmpty()) {
        return -1;
    }
    const int rc = run("addUserLog", UserLog, [&](QSqlDatabase& db) {
        qDebug() << "TblUserLog database init";
        QSqlQuery q(db);
        if (!prepareLogged(q, QStringLiteral("INSERT INTO tbl_user_log (%1) VALUES (?, ?, ?, ?, ?, ?)")
                                  .arg(sql(kUserLogColumns)))) {
            return -1;
        }
        // Bound in the order of kUserLogColumns, with the settled name in place of the record's
        // own.
        q.addBindValue(userName);
        q.addBindValue(record.event_type);
        q.addBindValue(record.event);
        q.addBindValue(record.result_code);
        q.addBindValue(timeValue(record.oper_time));
        q.addBindValue(record.device_mac);
        qDebug() << "add log";
        const bool ok = execLogged(q);
        qDebug() << "add log 1";
        return ok ? 0 : -1;
    });
    qDebug() << "TblUserLog database close ";
    return rc;
}

QString LocalDatabase::lookupUserName(QString) const {
    return QString();
}
