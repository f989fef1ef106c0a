#pragma once

#include "LocalDatabaseTables.h"
#include "UniqueFd.h"

#include <QJsonObject>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>

class QSqlDatabase;
class QSqlQuery;

// The folder of the local databases, "<program folder>/../data/database", and a file in it.
QString localDatabaseFolder();
QString localDatabaseFile(const QString& fileName, const QString& folder = localDatabaseFolder());

// Makes the folder for every member of the group of the folder it is made in: mode 2770 in that
// group whatever the umask, so that the database files made in it belong to the group as well and
// no one outside it can read them. Missing folders above it are made as usual; an existing folder
// is left as it is. False when the folder is not there afterwards.
constexpr int kSharedFolderMode = 02770;
bool makeSharedFolder(const QString& path);

// The lock that every local database operation of every program holds: an flock on the database
// folder itself. It ends with its holder, so a program that crashed leaves nothing behind, and there
// is no lock file that another user could leave or plant (in a sticky temporary folder no one else
// could remove it). Within one process too a second lock waits for the first.
class DatabaseLock {
public:
    explicit DatabaseLock(const QString& folder);
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    // False when the lock was not had within waitMs, or the folder cannot be opened (logged).
    bool tryLock(int waitMs);
    // Also when the object goes.
    void unlock() { fd_.reset(); }

private:
    const QString folder_;
    UniqueFd fd_;
};

// Access to one encrypted local database file (userlog.db, printlog.db or settings.db). Every
// operation takes the shared DatabaseLock, opens the file with the "SQLITECIPHER" driver and the
// database password, works, and closes it again, so an object is cheap to make around one call.
// Called on the window's thread, an operation runs away from it (runAwayFromWindow): the windows
// go on painting while it waits for the lock, and user input waits for its end.
// A missing file, folder or table is made at the object's first use.
//
// Results: 0 (or true, or 1 for a found row) on success; -1 (false) when the lock could not be
// taken within the wait or a statement failed, and out-arguments are then left untouched.
class LocalDatabase {
public:
    static constexpr int kDefaultLockWaitMs = 5000;

    // lockFolder empty: the folder of the database file, which all three databases share.
    explicit LocalDatabase(const QString& path, const QString& lockFolder = QString(),
                           int lockWaitMs = kDefaultLockWaitMs);
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    QString path() const { return path_; }

    int queryLocalsettings(QString& result);
    int addSetting(SettingRecord setting);

    // By the query's "logType": 0 the user log, 1 the print log; -1 for any other text.
    int queryLogByType(QString query, QString& result);
    int exportLogByType(QString query, QString& result);
    int queryPrintLog(QString query, QString& result);
    int queryUserLog(QString query, QString& result);
    // 1 when the job's row was found and copied into record, 0 when there is none.
    int queryLog(QString jobId, PrintLogRecord& record);

    int deleteLogByTime(QString filter);
    int deletePrintLogByTime(QString filter);
    int deleteUserLogByTime(QString filter);

    bool addPrintLog(PrintLogRecord record);
    int addUserLog(UserLogRecord record, QString token);
    // No account is known by login token here: always the empty text.
    QString lookupUserName(QString token) const;

private:
    enum Table { PrintLog = 1, UserLog = 2, Settings = 4 };
    using Work = std::function<int(QSqlDatabase&)>;
    using RowText = std::function<QJsonObject(const QSqlQuery&)>;

    // Lock, open, make the table when it is new, work, close, unlock; away from the window's thread.
    int run(const char* operation, Table table, const Work& work, const char* lockedMessage = "lock success");
    int runHere(const char* operation, Table table, const Work& work, const char* lockedMessage);
    // A select whose rows become the result text {"resultCode":0,"result":[rows]}.
    int queryRows(const char* operation, Table table, const QString& select, const QVariantList& values,
                  const RowText& rowText, QString& result);
    bool ensureTable(QSqlDatabase& db, Table table, bool fileIsNew);
    int dispatch(const QString& text, const std::function<int(const QString&)>& userLog,
                 const std::function<int(const QString&)>& printLog);

    const QString path_;
    const QString lockFolder_;
    const int lockWaitMs_;
    // Tables this object has made sure of; one dropped later makes its operations fail.
    std::atomic<int> readyTables_{0};
};
