/*
 * Checks LocalDatabase and DatabaseLock against real encrypted files in a temporary folder made
 * anew for each test. The plain tests write through the access layer, then compare the JSON it
 * returns or read the columns directly with stored(). The lock tests bring in a second process,
 * LocalDatabaseProbe, started through QProcess or through fork and execve when it must run as
 * another user, and judge it by its exit code. Tests that act as other users need root and a build
 * tree open to them, and are skipped otherwise. Ids, folders and modes must be set up before a
 * probe starts.
 */
#include "LocalDatabase.h"
#include "ClientTestSupport.h"
#include "DatabaseTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using dbtest::Connection;

// Put into an out-argument before a call that should fail; finding it there afterwards proves that
// the call did not write to it.
const QString kUntouched = QStringLiteral("untouched");

// Gives a local time without milliseconds. A text in another form gives an invalid time.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
}

// Checks the envelope of a successful answer and returns its rows. Text that is not JSON becomes
// an empty object, whose missing resultCode fails the first check. EXPECT is used because ASSERT
// cannot be used in a function that returns a value.
QJsonArray rowsOf(const QString& result) {
    const QJsonObject object = QJsonDocument::fromJson(result.toUtf8()).object();
    EXPECT_EQ(object.value(QStringLiteral("resultCode")), QJsonValue(0)) << result.toStdString();
    EXPECT_FALSE(object.contains(QStringLiteral("errorMsg")));
    return object.value(QStringLiteral("result")).toArray();
}

// Keeps the order of the rows; a row without the key gives an empty string.
QStringList column(const QJsonArray& rows, const char* key) {
    QStringList values;
    for (const QJsonValue& row : rows) {
        values << row.toObject().value(QLatin1String(key)).toString();
    }
    return values;
}

// One query text and what it must find. The values must be written in sorted order, because
// expectRows() sorts only what the query returned.
struct QueryCase {
    const char* query;
    QStringList values; // of one key of the rows found, sorted
};

// Runs each query and compares one column of the rows found. Sorting makes the comparison
// independent of the row order but keeps duplicates, so two rows of one user must appear as two
// values.
void expectRows(const std::function<int(QString, QString&)>& query, const char* key,
                const std::vector<QueryCase>& cases) {
    for (const QueryCase& test : cases) {
        // Names the query in any failure below, since all cases share the same lines.
        SCOPED_TRACE(test.query);
        QString result;
        ASSERT_EQ(query(QString::fromUtf8(test.query), result), 0);
        QStringList values = column(rowsOf(result), key);
        values.sort();
        EXPECT_EQ(values, test.values);
    }
}

// Sets only the fields that the query and delete tests look at; end_time and create_file_time stay
// invalid.
PrintLogRecord printJob(const QString& jobId, const QString& clientIp, const char* begin) {
    PrintLogRecord r;
    r.job_id = jobId;
    r.client_ip = clientIp;
    r.begin_time = at(begin);
    return r;
}

UserLogRecord userEvent(const QString& user, const char* time) {
    UserLogRecord r;
    r.user_name = user;
    r.event_type = QStringLiteral("login");
    r.event = QStringLiteral("登录");
    r.result_code = 10002;
    r.oper_time = at(time);
    r.device_mac = QStringLiteral("00:11:22:33:44:55");
    return r;
}

// Each test gets its own temporary folder, with the lock folder already made. The folder
// data/database is left out on purpose: the access layer has to make it, or a test that needs it
// earlier makes it itself.
class LocalDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dbtest::useBuiltSqlDrivers(); }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        lockFolder_ = dir_.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(lockFolder_));
    }

    QString file(const char* name) const {
        return localDatabaseFile(QString::fromLatin1(name), dir_.filePath(QStringLiteral("data/database")));
    }

    // The columns as stored, read past the access layer.
    QStringList stored(const QString& path, const QString& select,
                       const QString& key = QStringLiteral("tovreq")) {
        // Opens the file with its own connection, so that a mistake made the same way in writing
        // and reading by the access layer still shows. The key must be the one the file was made
        // with.
        Connection c(path, key);
        EXPECT_TRUE(c.open()) << c.database().lastError().text().toStdString();
        QSqlQuery q(c.database());
        EXPECT_TRUE(q.exec(select)) << q.lastError().text().toStdString();
        QStringList values;
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i) {
                // Tells a NULL column from an empty text, which toString() alone would not.
                values << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
            }
        }
        return values;
    }

    void dropTable(const QString& path, const char* table) {
        Connection c(path, QStringLiteral("tovreq"));
        ASSERT_TRUE(c.open());
        QSqlQuery q(c.database());
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table))));
    }

    QTemporaryDir dir_;
    QString lockFolder_;
};

TEST_F(LocalDatabaseTest, MakesFolderFileAndTableAtFirstUse) {
    LocalDatabase db(file("settings.db"), lockFolder_);
    QString result;
    ASSERT_EQ(db.queryLocalsettings(result), 0);
    // The whole text is compared, so the order of the keys and the absence of spaces are part of
    // what is promised.
    EXPECT_EQ(result, QStringLiteral("{\"result\":[],\"resultCode\":0}"));
    ASSERT_TRUE(QFile::exists(file("settings.db")));
    // The LocalDatabase object is still alive here, so the lock must be given back after each
    // operation and not only at destruction.
    DatabaseLock after(lockFolder_);
    EXPECT_TRUE(after.tryLock(0)) << "the lock is given back";

    QFile raw(file("settings.db"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // An unencrypted SQLite file starts with this text, so its absence shows that the file was
    // written encrypted.
    EXPECT_FALSE(raw.readAll().startsWith("SQLite format 3"));
    // Tables whose names start with sqlite_ are SQLite's own and are left out. Only the settings
    // table may be there, as no log has been used yet.
    EXPECT_EQ(
        stored(file("settings.db"), QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                   "AND name NOT LIKE 'sqlite_%'")),
        QStringList{QStringLiteral("tbl_settings")});
}

TEST_F(LocalDatabaseTest, SettingIsStoredOncePerKeyKeepingItsGroup) {
    LocalDatabase db(file("settings.db"), lockFolder_);
    EXPECT_EQ(
        db.addSetting({QStringLiteral("illegaLcon"), QStringLiteral("true"), QStringLiteral("feature")}), 0);
    EXPECT_EQ(
        db.addSetting({QStringLiteral("barSize"), QStringLiteral("37mm * 7mm"), QStringLiteral("barcode")}),
        0);
    // The second write to this key changes the value to "false" but not the group, which stays
    // "feature"; the row also keeps its first place in the list below.
    EXPECT_EQ(db.addSetting({QStringLiteral("illegaLcon"), QStringLiteral("false"), QStringLiteral("other")}),
              0);
    // A name that looks like SQL is only a name.
    EXPECT_EQ(db.addSetting({QStringLiteral("x' OR '1'='1"), QStringLiteral("v"), QStringLiteral("g")}), 0);

    QString result;
    ASSERT_EQ(db.queryLocalsettings(result), 0);
    EXPECT_EQ(result, QStringLiteral(
                          "{\"result\":[{\"group\":\"feature\",\"key\":\"illegaLcon\",\"value\":\"false\"},"
                          "{\"group\":\"barcode\",\"key\":\"barSize\",\"value\":\"37mm * 7mm\"},"
                          "{\"group\":\"g\",\"key\":\"x' OR '1'='1\",\"value\":\"v\"}],"
                          "\"resultCode\":0}"));
}

TEST_F(LocalDatabaseTest, PrintLogRowRoundTrips) {
    LocalDatabase db(file("printlog.db"), lockFolder_);
    PrintLogRecord r;
    r.job_id = QStringLiteral("job-7");
    r.name = QStringLiteral("报告.pdf");
    r.type = QStringLiteral("secure");
    r.device_ip = QStringLiteral("192.168.1.20");
    r.device_name = QStringLiteral("TX8150dn");
    r.device_mac = QStringLiteral("aa:bb:cc:dd:ee:ff");
    r.client_ip = QStringLiteral("192.168.1.5");
    r.client_name = QStringLiteral("desk-5");
    r.paper_type = QStringLiteral("A4");
    r.pages = 3;
    r.copies = 2;
    r.duplex = 1;
    r.color = 0;
    r.collate = 1;
    r.file_name = QStringLiteral("report.pdf");
    r.file_size = QStringLiteral("10240");
    r.job_info = QStringLiteral("info");
    r.result = QStringLiteral("ok");
    r.begin_time = at("2026-03-01 08:00:00");
    r.end_time = at("2026-03-01 08:00:42");
    ASSERT_TRUE(db.addPrintLog(r));

    PrintLogRecord found;
    // The return value is the outcome: 1 for a job found, 0 for none and, as the failure tests
    // show, -1 for an error.
    ASSERT_EQ(db.queryLog(QStringLiteral("job-7"), found), 1);
    EXPECT_EQ(found.name, r.name);
    EXPECT_EQ(found.pages, 3);
    EXPECT_EQ(found.collate, 1);
    EXPECT_FALSE(found.create_file_time.isValid());
    EXPECT_EQ(found.begin_time, r.begin_time);
    EXPECT_EQ(found.end_time, r.end_time);

    // When no job matches, the caller's record must stay as it was.
    PrintLogRecord untouched;
    untouched.job_id = kUntouched;
    EXPECT_EQ(db.queryLog(QStringLiteral("job-8"), untouched), 0);
    EXPECT_EQ(untouched.job_id, kUntouched);

    QString result;
    ASSERT_EQ(db.queryLogByType(QStringLiteral("{\"logType\":1}"), result), 0);
    const QJsonArray rows = rowsOf(result);
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    // The twenty fields set above and createFileTime, which was left unset but still has its key.
    EXPECT_EQ(row.size(), 21);
    for (const QString& key : row.keys()) {
        // Every value is sent as text, numbers too: pages is "3", not 3.
        EXPECT_TRUE(row.value(key).isString()) << key.toStdString();
    }
    EXPECT_EQ(row.value(QStringLiteral("pages")), QJsonValue(QStringLiteral("3")));
    // A time that was never set is stored as NULL and answered as an empty string.
    EXPECT_EQ(row.value(QStringLiteral("createFileTime")), QJsonValue(QString()));
    EXPECT_EQ(row.value(QStringLiteral("beginTime")), QJsonValue(QStringLiteral("2026-03-01 08:00:00")));
    EXPECT_EQ(row.value(QStringLiteral("name")), QJsonValue(QStringLiteral("报告.pdf")));
}

TEST_F(LocalDatabaseTest, TimesAreStoredAsLocalSecondTexts) {
    LocalDatabase db(file("printlog.db"), lockFolder_);
    PrintLogRecord r = printJob(QStringLiteral("j"), QStringLiteral("10.0.0.1"), "2026-03-01 08:00:00");
    // Another zone and milliseconds: stored as this computer's local time, to the second.
    r.end_time = at("2026-03-01 08:00:05").addMSecs(250).toUTC();
    ASSERT_TRUE(db.addPrintLog(r));
    // 08:00:05.250 given in UTC comes back as the local 08:00:05: the zone is converted and the
    // milliseconds are cut off. The time that was not set is a real NULL.
    EXPECT_EQ(stored(file("printlog.db"), QStringLiteral("SELECT begin_time, end_time, create_file_time FROM "
                                                         "tbl_print_log")),
              (QStringList{QStringLiteral("2026-03-01 08:00:00"), QStringLiteral("2026-03-01 08:00:05"),
                           QStringLiteral("<null>")}));
}

TEST_F(LocalDatabaseTest, PrintLogQueryConditions) {
    LocalDatabase db(file("printlog.db"), lockFolder_);
    ASSERT_TRUE(
        db.addPrintLog(printJob(QStringLiteral("a"), QStringLiteral("10.0.0.1"), "2026-03-01 08:00:00")));
    ASSERT_TRUE(
        db.addPrintLog(printJob(QStringLiteral("b"), QStringLiteral("10.0.0.2"), "2026-03-01 09:00:00")));
    ASSERT_TRUE(
        db.addPrintLog(printJob(QStringLiteral("c"), QStringLiteral("10.0.9.1"), "2026-03-01 10:00:00")));
    // The one row without a client address. It shows which queries filter on that column even when
    // no address was asked for.
    ASSERT_TRUE(db.addPrintLog(printJob(QStringLiteral("d"), QString(), "2026-03-01 09:30:00")));
    // Two days apart, where a comparison of day-first texts would go wrong.
    ASSERT_TRUE(
        db.addPrintLog(printJob(QStringLiteral("e"), QStringLiteral("10.0.0.1"), "2026-02-28 23:59:59")));

    const auto query = [&](QString text, QString& result) { return db.queryPrintLog(text, result); };
    // Both ends of the time range count: 08:00 to 10:00 finds a and c too. An address matches by
    // part, so "10.0.0." finds a and b. If either time is missing the range is dropped, which is
    // why e, a day earlier, is found with only a beginTime. Row d, without an address, is found
    // only when both times are given and the keyword is absent or empty. Text that is not JSON
    // acts like a query without conditions.
    expectRows(
        query, "jobId",
        {
            {R"({"beginTime":"2026-03-01 08:00:00","endTime":"2026-03-01 10:00:00"})", {"a", "b", "c", "d"}},
            {R"({"beginTime":"2026-03-01 08:00:00","endTime":"2026-03-01 09:59:59","keyword":{"clientIp":""}})",
             {"a", "b", "d"}},
            {R"({"beginTime":"2026-03-01 08:00:00","endTime":"2026-03-01 10:00:00","keyword":{"clientIp":"10.0.0."}})",
             {"a", "b"}},
            {R"({"beginTime":"2026-03-01 08:00:00","keyword":{"clientIp":"10.0.0.1"}})", {"a", "e"}},
            {R"({"beginTime":"2026-03-01 08:00:00"})", {"a", "b", "c", "e"}},
            {R"({"beginTime":"2026-03-01 10:00:00","endTime":"2026-03-01 08:00:00"})", {}},
            {R"({"beginTime":"2026-02-28 00:00:00","endTime":"2026-02-28 23:59:59"})", {"e"}},
            {"not json", {"a", "b", "c", "e"}},
        });
}

TEST_F(LocalDatabaseTest, UserLogQueryConditions) {
    LocalDatabase db(file("userlog.db"), lockFolder_);
    ASSERT_EQ(db.addUserLog(userEvent(QStringLiteral("secadm"), "2026-03-01 08:00:00"), QString()), 0);
    ASSERT_EQ(db.addUserLog(userEvent(QStringLiteral("auditadm"), "2026-03-01 09:00:00"), QString()), 0);
    ASSERT_EQ(db.addUserLog(userEvent(QStringLiteral("secadm"), "2026-03-02 09:00:00"), QString()), 0);

    const auto query = [&](QString text, QString& result) { return db.queryUserLog(text, result); };
    // Unlike the print log, the user name must match in full: "secad" finds nothing. A keyword
    // works without times, but a beginTime alone finds no rows at all.
    expectRows(
        query, "userName",
        {
            {R"({"beginTime":"2026-03-01 08:00:00","endTime":"2026-03-01 09:00:00"})",
             {"auditadm", "secadm"}},
            {R"({"beginTime":"2026-03-01 00:00:00","endTime":"2026-03-03 00:00:00","keyword":{"userName":"secadm"}})",
             {"secadm", "secadm"}},
            {R"({"keyword":{"userName":"secadm"}})", {"secadm", "secadm"}},
            {R"({"keyword":{"userName":"secad"}})", {}},
            {R"({"beginTime":"2026-03-01 08:00:00"})", {}},
        });

    // Begin and end are the same second, and the event at that second is found. The full text also
    // fixes which columns are sent: resultCode goes out as text, and there is no id.
    QString result;
    ASSERT_EQ(
        db.queryUserLog(
            QStringLiteral(R"({"beginTime":"2026-03-01 09:00:00","endTime":"2026-03-01 09:00:00"})"), result),
        0);
    EXPECT_EQ(result,
              QStringLiteral("{\"result\":[{\"deviceMac\":\"00:11:22:33:44:55\",\"event\":\"登录\","
                             "\"eventType\":\"login\",\"operTime\":\"2026-03-01 09:00:00\","
                             "\"resultCode\":\"10002\",\"userName\":\"auditadm\"}],\"resultCode\":0}"));
}

TEST_F(LocalDatabaseTest, DispatchersChooseByLogType) {
    // Both logs are kept in one file here, since the object makes whichever table an operation
    // needs. With one row in each log, the key of the returned row tells which log was read.
    LocalDatabase db(file("userlog.db"), lockFolder_);
    ASSERT_EQ(db.addUserLog(userEvent(QStringLiteral("secadm"), "2026-03-01 08:00:00"), QString()), 0);
    ASSERT_TRUE(
        db.addPrintLog(printJob(QStringLiteral("job"), QStringLiteral("10.0.0.1"), "2026-03-01 08:00:00")));

    struct Case {
        const char* query;
        int rc;
        const char* rowKey; // the key that tells which log answered, or nothing
    };
    // A logType that is present but not a whole number ("1", 1.5 or null) counts as 0 and selects
    // the user log. A missing logType, a number other than 0 and 1, or a text that is not a JSON
    // object is refused with -1.
    const Case cases[] = {
        {R"({"logType":0,"keyword":{"userName":"secadm"}})", 0, "userName"},
        {R"({"logType":1,"keyword":{"clientIp":"10"}})", 0, "jobId"},
        {R"({"logType":"1","keyword":{"userName":"secadm"}})", 0, "userName"},
        {R"({"logType":1.5,"keyword":{"userName":"secadm"}})", 0, "userName"},
        {R"({"logType":null,"keyword":{"userName":"secadm"}})", 0, "userName"},
        {R"({"logType":2})", -1, nullptr},
        {R"({"logType":3})", -1, nullptr},
        {R"({})", -1, nullptr},
        {R"([1])", -1, nullptr},
        {R"({"logType":1)", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.query);
        // Export and query must choose alike, so each case is run through both.
        for (int exported = 0; exported < 2; ++exported) {
            QString result = kUntouched;
            const QString query = QString::fromUtf8(test.query);
            EXPECT_EQ(exported ? db.exportLogByType(query, result) : db.queryLogByType(query, result),
                      test.rc);
            if (!test.rowKey) {
                // A refusal must not write to the result, not even an empty list.
                EXPECT_EQ(result, kUntouched);
                continue;
            }
            const QJsonArray rows = rowsOf(result);
            ASSERT_EQ(rows.size(), 1);
            EXPECT_TRUE(rows.at(0).toObject().contains(QLatin1String(test.rowKey)));
        }
    }
}

TEST_F(LocalDatabaseTest, DeletesRowsOlderThanTheGivenTime) {
    LocalDatabase db(file("printlog.db"), lockFolder_);
    ASSERT_TRUE(db.addPrintLog(printJob(QStringLiteral("a"), QStringLiteral("1"), "2026-03-01 08:00:00")));
    ASSERT_TRUE(db.addPrintLog(printJob(QStringLiteral("b"), QStringLiteral("1"), "2026-03-01 09:00:00")));
    ASSERT_EQ(db.addUserLog(userEvent(QStringLiteral("secadm"), "2026-03-01 08:00:00"), QString()), 0);
    ASSERT_EQ(db.addUserLog(userEvent(QStringLiteral("auditadm"), "2026-03-01 10:00:00"), QString()), 0);

    // Without a readable time nothing is deleted, yet the call still returns 0; the stored rows
    // below prove that none went.
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"logType":1})")), 0);
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"logType":1,"timeBefore":"yesterday"})")), 0);
    EXPECT_EQ(stored(file("printlog.db"), QStringLiteral("SELECT job_id FROM tbl_print_log ORDER BY id")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // Only rows strictly older go: a at 08:00 is deleted, b at exactly 09:00 stays.
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"logType":1,"timeBefore":"2026-03-01 09:00:00"})")), 0);
    EXPECT_EQ(stored(file("printlog.db"), QStringLiteral("SELECT job_id FROM tbl_print_log")),
              QStringList{QStringLiteral("b")});
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"logType":0,"timeBefore":"2026-03-01 09:59:59"})")), 0);
    EXPECT_EQ(stored(file("printlog.db"), QStringLiteral("SELECT user_name FROM tbl_user_log")),
              QStringList{QStringLiteral("auditadm")});

    // Here the type is missing, and in the next call it is unknown. Both are errors, unlike a
    // missing time.
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"timeBefore":"2026-03-01 09:59:59"})")), -1);
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"logType":5,"timeBefore":"2030-01-01 00:00:00"})")), -1);
}

TEST_F(LocalDatabaseTest, UserLogWithoutUserNameIsRefusedUntouched) {
    LocalDatabase db(file("userlog.db"), lockFolder_);
    DatabaseLock held(lockFolder_);
    ASSERT_TRUE(held.tryLock(0)); // a refusal must not even wait for the lock
    EXPECT_EQ(db.addUserLog(userEvent(QString(), "2026-03-01 08:00:00"), QStringLiteral("token")), -1);
    EXPECT_EQ(db.lookupUserName(QStringLiteral("token")), QString());
    // The file was not even made, so the refusal comes before the database is opened.
    EXPECT_FALSE(QFile::exists(file("userlog.db")));
}

// Every operation's failure: -1 (false for addPrintLog) and the out-argument as it was.
void expectEveryOperationFails(LocalDatabase& db) {
    // Passed from call to call without being reset, so the one check after the five queries covers
    // them all.
    QString result = kUntouched;
    EXPECT_EQ(db.queryLocalsettings(result), -1);
    EXPECT_EQ(db.queryPrintLog(QStringLiteral("{}"), result), -1);
    EXPECT_EQ(db.queryUserLog(QStringLiteral("{}"), result), -1);
    EXPECT_EQ(db.queryLogByType(QStringLiteral(R"({"logType":1})"), result), -1);
    EXPECT_EQ(db.exportLogByType(QStringLiteral(R"({"logType":0})"), result), -1);
    EXPECT_EQ(result, kUntouched);
    PrintLogRecord record;
    record.job_id = kUntouched;
    EXPECT_EQ(db.queryLog(QStringLiteral("a"), record), -1);
    EXPECT_EQ(record.job_id, kUntouched);
    // The time must be readable here: without one deleteLogByTime() returns 0, and the failure
    // would not show.
    EXPECT_EQ(db.deleteLogByTime(QStringLiteral(R"({"logType":1,"timeBefore":"2030-01-01 00:00:00"})")), -1);
    EXPECT_EQ(db.deleteUserLogByTime(QStringLiteral(R"({"timeBefore":"2030-01-01 00:00:00"})")), -1);
    EXPECT_FALSE(db.addPrintLog(printJob(QStringLiteral("x"), QStringLiteral("1"), "2026-03-01 08:00:00")));
    EXPECT_EQ(db.addUserLog(userEvent(QStringLiteral("secadm"), "2026-03-01 08:00:00"), QString()), -1);
    EXPECT_EQ(db.addSetting({QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("g")}), -1);
}

TEST_F(LocalDatabaseTest, TablesDroppedUnderItFailEveryOperation) {
    LocalDatabase db(file("printlog.db"), lockFolder_);
    // First use makes the three tables in this one file.
    QString result;
    // Each query makes its own table, so all three exist before they are dropped. The same object
    // must then report errors and not quietly make them again.
    ASSERT_EQ(db.queryLocalsettings(result), 0);
    ASSERT_EQ(db.queryPrintLog(QStringLiteral("{}"), result), 0);
    ASSERT_EQ(db.queryUserLog(QStringLiteral("{}"), result), 0);
    for (const char* table : {"tbl_settings", "tbl_print_log", "tbl_user_log"}) {
        dropTable(file("printlog.db"), table);
    }
    expectEveryOperationFails(db);
}

TEST_F(LocalDatabaseTest, WrongPasswordFailsEveryOperation) {
    {
        // The inner block closes this connection before LocalDatabase opens the file.
        Connection other(file("settings.db"), QStringLiteral("another password"));
        ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("data/database"))));
        ASSERT_TRUE(other.open());
        QSqlQuery q(other.database());
        // SQLite writes nothing to a new file until something is stored, so a table is needed to
        // give the file content under the other password.
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE tbl_settings (id INTEGER)")));
    }
    LocalDatabase db(file("settings.db"), lockFolder_);
    expectEveryOperationFails(db);
}

TEST_F(LocalDatabaseTest, LockHeldInThisProcessTimesOut) {
    // With a limit of 50 ms, the eleven operations tried below wait for little more than half a
    // second in all.
    LocalDatabase db(file("settings.db"), lockFolder_, 50);
    DatabaseLock held(lockFolder_);
    ASSERT_TRUE(held.tryLock(0));
    expectEveryOperationFails(db);
    held.unlock();
    QString result;
    // The same object works as soon as the lock is free, so an earlier timeout leaves no lasting
    // error in it.
    EXPECT_EQ(db.queryLocalsettings(result), 0);
}

// Adds a second process that holds the lock. TearDown() kills it if it still runs, so a test that
// stops early leaves no process behind.
class LockProcessTest : public LocalDatabaseTest {
protected:
    void TearDown() override {
        if (holder_.state() != QProcess::NotRunning) {
            holder_.kill();
            holder_.waitForFinished(5000);
        }
    }

    // Another process takes the lock and holds it until told.
    void startHolder() {
        holder_.start(QStringLiteral(QV_DB_PROBE), {QStringLiteral("hold"), lockFolder_});
        ASSERT_TRUE(holder_.waitForStarted(10000));
        // The probe prints "locked" only after it has the lock, so reading that line is what makes
        // the following steps certain to meet a held lock.
        ASSERT_TRUE(holder_.waitForReadyRead(10000));
        ASSERT_EQ(holder_.readLine().trimmed(), QByteArray("locked"));
    }

    QProcess holder_;
};

TEST_F(LockProcessTest, WaitsForAnotherProcessThenProceedsOrFails) {
    startHolder();
    LocalDatabase impatient(file("settings.db"), lockFolder_, 100);
    QString result = kUntouched;
    // The holder has not been told to let go, so this call must give up after its 100 ms.
    EXPECT_EQ(impatient.queryLocalsettings(result), -1);
    EXPECT_EQ(result, kUntouched);
    EXPECT_EQ(impatient.addSetting({QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("g")}), -1);

    // A patient one waits on another thread while the holder lets go.
    int rc = -2;
    // The LocalDatabase is made inside the thread because a Qt SQL connection may be used only in
    // the thread that created it. rc belongs to the thread until join().
    std::thread waiting([&] {
        LocalDatabase patient(file("settings.db"), lockFolder_, 30000);
        rc = patient.addSetting({QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("g")});
    });
    // The probe waits for a line on its standard input; this one makes it release the lock and
    // end.
    holder_.write("\n");
    ASSERT_TRUE(holder_.waitForFinished(10000));
    waiting.join();
    EXPECT_EQ(holder_.exitCode(), 0);
    EXPECT_EQ(rc, 0);
    // The column names are quoted because key, and group in other queries, are SQL keywords.
    EXPECT_EQ(stored(file("settings.db"), QStringLiteral("SELECT \"key\", \"value\" FROM tbl_settings")),
              (QStringList{QStringLiteral("k"), QStringLiteral("v")}));
}

TEST_F(LockProcessTest, AnotherProcessWaitsForThisOneThenProceedsOrFails) {
    DatabaseLock held(lockFolder_);
    ASSERT_TRUE(held.tryLock(0));
    // The probe's limit is 100 ms while this process keeps the lock, so it prints -1 and exits
    // with 1.
    const auto failed = dbtest::run(QStringLiteral(QV_DB_PROBE),
                                    {QStringLiteral("add-setting"), lockFolder_, file("settings.db"),
                                     QStringLiteral("100"), QStringLiteral("k"), QStringLiteral("first")});
    ASSERT_TRUE(failed.started);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out.trimmed(), QStringLiteral("-1"));
    // The lock comes before the database: a program that does not get it must not make the file
    // either.
    EXPECT_FALSE(QFile::exists(file("settings.db")));

    QProcess waiting;
    waiting.start(QStringLiteral(QV_DB_PROBE),
                  {QStringLiteral("add-setting"), lockFolder_, file("settings.db"), QStringLiteral("30000"),
                   QStringLiteral("k"), QStringLiteral("second")});
    ASSERT_TRUE(waiting.waitForStarted(10000));
    // The probe may reach the lock before or after this point. With its limit of 30 seconds it
    // succeeds either way, so the test does not depend on timing.
    held.unlock();
    ASSERT_TRUE(waiting.waitForFinished(30000));
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardOutput().toStdString();
    // The single row holds "second": nothing of the failed first attempt was stored. The probe
    // itself supplies the group.
    EXPECT_EQ(stored(file("settings.db"), QStringLiteral("SELECT \"value\", \"group\" FROM tbl_settings")),
              (QStringList{QStringLiteral("second"), QStringLiteral("probe")}));
}

TEST_F(LockProcessTest, LockOfAProcessThatDiedIsTakenOver) {
    startHolder();
    // Killed, the holder cannot run its own unlock, so the lock has to be freed by its death
    // alone.
    holder_.kill();
    ASSERT_TRUE(holder_.waitForFinished(10000));
    LocalDatabase db(file("settings.db"), lockFolder_, 10000);
    QString result;
    EXPECT_EQ(db.queryLocalsettings(result), 0);
}

// A local user of this computer for the length of a test, without an entry in the user database.
struct Account {
    // Plain numbers are enough, because startAs() hands them straight to the system calls without
    // looking up a name.
    uid_t uid;
    gid_t primaryGroup;
    std::vector<gid_t> groups; // all of them, the primary one included
};

// Ids that no user or group of this computer has, for the accounts of the test.
std::vector<uid_t> unusedIds(size_t count) {
    std::vector<uid_t> ids;
    // Each id is free both as a user and as a group, so callers may use it as either. If the range
    // runs out the list is shorter than asked, which is why callers check its size.
    for (uid_t id = 61000; ids.size() < count && id < 65000; ++id) {
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Starts `work` in a child process with `mask` as its umask, as `account` when one is given. The
// child does nothing but system calls before work, so the test process's threads cannot trouble it.
pid_t startAs(const Account* account, mode_t mask, const std::function<int()>& work) {
    // Returns the child's pid at once; the caller must collect it with exitCodeOf(). The child
    // leaves through _exit(), so it runs none of the test program's exit handlers and does not
    // flush its copied output buffers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups. Exit code 120 marks a failure here, apart from any code the probe returns.
        if (account && (::setgroups(account->groups.size(), account->groups.data()) != 0 ||
                        ::setgid(account->primaryGroup) != 0 || ::setuid(account->uid) != 0)) {
            ::_exit(120);
        }
        ::umask(mask);
        ::_exit(work());
    }
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus the signal's number, as shells do: SIGKILL, 9,
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runAs(const Account& account, mode_t mask, const std::function<int()>& work) {
    return exitCodeOf(startAs(&account, mask, work));
}

// Differs from the probe's own codes 0 to 3 and from the 120 of a failed change of user, so a test
// can tell that the program never ran.
constexpr int kExecFailed = 121;

// Starts LocalDatabaseProbe with the arguments, with the settings file `clientConf` when one is given.
pid_t startProbe(const Account* account, mode_t mask, std::vector<std::string> args,
                 const QString& clientConf = QString()) {
    // The program's path becomes argv[0], as execve() leaves it to the caller to supply.
    args.insert(args.begin(), QV_DB_PROBE);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // These pointers refer to the strings in args, which must not be changed from here on.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Made before the fork: the child only calls the system.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        variables.emplace_back(*variable);
    }
    // Added before any pointer is taken: a vector that grows may move its strings and leave the
    // pointers in envp dangling.
    if (!clientConf.isEmpty()) {
        variables.push_back("QV_CLIENT_CONF=" + clientConf.toStdString());
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    return startAs(account, mask, [&] {
        // Quiet: the probe's lines would only clutter the test's output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve() has failed, since on success it does not return.
        return kExecFailed;
    });
}

// LocalDatabaseProbe's add-setting of `value` under the key `value` (an empty lockFolder: the
// program's own); its exit code is 0 when the setting was stored.
pid_t startAddSetting(const Account* account, mode_t mask, const QString& lockFolder, const QString& database,
                      const char* value, const QString& clientConf = QString()) {
    // The value also serves as the key, so each program adds a row of its own and does not
    // overwrite another's. The 10000 is the wait for the lock in milliseconds.
    return startProbe(
        account, mask,
        {"add-setting", lockFolder.toStdString(), database.toStdString(), "10000", value, value}, clientConf);
}

int addSettingAs(const Account& account, mode_t mask, const QString& lockFolder, const QString& database,
                 const char* value) {
    return exitCodeOf(startAddSetting(&account, mask, lockFolder, database, value));
}

// The other users run the probe and reach the test's folders from the build tree, so every folder
// above it must let them pass.
bool othersCanReach(const QString& path) {
    // Starts at the folder that holds the path and climbs to "/", requiring the execute bit for
    // others at each step. For /a/b/probe it checks /a/b, /a and /. The path itself is not
    // checked; the tests open the temporary folder themselves with chmod.
    QString folder = QFileInfo(path).absolutePath();
    while (true) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == QLatin1String("/")) {
            return true;
        }
        folder = QFileInfo(folder).absolutePath();
    }
}

// The desktop users of one group share the local databases: a file that one member made, another
// member can write; a user outside the group can read neither the file nor the folder. Whatever
// the members' umasks and primary groups, and whether or not the folders above were set up with the
// set-group-ID bit.
TEST_F(LocalDatabaseTest, MembersOfTheDataGroupShareTheDatabasesAndNoOneElseReadsThem) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    if (!othersCanReach(QStringLiteral(QV_DB_PROBE)) || !othersCanReach(dir_.path())) {
        GTEST_SKIP() << "the build tree is closed to other users";
    }
    // One id for the data group, two for each member (user and primary group) and one for the
    // outsider.
    const std::vector<uid_t> ids = unusedIds(6);
    ASSERT_EQ(ids.size(), 6u);
    const gid_t dataGroup = ids[0];
    // Each member's primary group is a group of its own, as desktop users' are.
    const Account first{ids[1], ids[2], {ids[2], dataGroup}};
    const Account second{ids[3], ids[4], {ids[4], dataGroup}};
    // Has only its own group, so only the permissions for others apply to it.
    const Account outsider{ids[5], ids[5], {ids[5]}};

    struct Case {
        const char* what;
        mode_t dataMode;     // data/, as the installation left it
        bool databaseExists; // database/ made by the installation (root:group 0770, no set-group-ID)
        // Given to both members' programs. 077 takes every right from the group, so it would close
        // the database to the other member if the program relied on default modes.
        mode_t umask;
    };
    const Case cases[] = {
        {"installed data/ 2775, database/ made by the program, umask 022", 02775, false, 022},
        {"data/ 0775 without set-group-ID, umask 077", 0775, false, 077},
        {"database/ there without set-group-ID, umask 077", 02775, true, 077},
    };
    // QTemporaryDir makes a folder that only its owner can enter; the other users must be able to
    // pass through it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    // Open to all and sticky, like a system's temporary folder: each user can make files there but
    // cannot remove those of others.
    ASSERT_EQ(::chmod(QFile::encodeName(lockFolder_).constData(), 01777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString data = dir_.filePath(QStringLiteral("data"));
        // Each case starts without the folder and database of the one before, so the program makes
        // them again under the new conditions.
        QDir(data).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 0, dataGroup), 0);
        // Set explicitly, because the mode of a folder made by mkpath() depends on the umask of
        // the test process.
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), c.dataMode), 0);
        const QString folder = data + QStringLiteral("/database");
        if (c.databaseExists) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, dataGroup), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0770), 0);
        }
        const QString path = folder + QStringLiteral("/settings.db");

        const int made = addSettingAs(first, c.umask, lockFolder_, path, "first");
        // Tells a build tree that is closed to the user from a real failure of the program.
        ASSERT_NE(made, kExecFailed) << "the build tree must be readable by other users for this test";
        ASSERT_EQ(made, 0);
        struct stat folderInfo {};
        struct stat fileInfo {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &folderInfo), 0);
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &fileInfo), 0);
        if (!c.databaseExists) {
            // The mask drops the file type and keeps the permission and special bits. The
            // set-group-ID bit makes new files in the folder take the data group. When the folder
            // was there already its mode is the test's own, so it is not checked.
            EXPECT_EQ(folderInfo.st_mode & 07777, 02770u);
            EXPECT_EQ(folderInfo.st_gid, dataGroup);
        }
        // Must hold under umask 077 too, where creating the file with 0660 would leave only 0600.
        // The program therefore has to set the mode itself.
        EXPECT_EQ(fileInfo.st_mode & 07777, 0660u);
        // The member's primary group is another one, so without care the file would belong to a
        // group that the second member is not in.
        EXPECT_EQ(fileInfo.st_gid, dataGroup);

        EXPECT_EQ(addSettingAs(second, c.umask, lockFolder_, path, "second"), 0)
            << "another member cannot write the database";
        EXPECT_EQ(stored(path, QStringLiteral("SELECT \"value\" FROM tbl_settings ORDER BY id")),
                  (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

        // Converted before the fork, so that the child has only system calls left to make.
        const QByteArray file = QFile::encodeName(path);
        const QByteArray folderName = QFile::encodeName(folder);
        EXPECT_EQ(runAs(outsider, 022,
                        [&] {
                            const int fd = ::open(file.constData(), O_RDONLY);
                            // EACCES is asked for by name: a file that is simply missing would
                            // also fail to open, but would prove nothing.
                            return fd < 0 && errno == EACCES ? 0 : 1;
                        }),
                  0)
            << "a user outside the group reads the database";
        EXPECT_EQ(runAs(outsider, 022,
                        [&] {
                            // Opening the folder for reading is what listing it needs, so this
                            // covers the file names as well as the contents.
                            const int fd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY);
                            return fd < 0 && errno == EACCES ? 0 : 1;
                        }),
                  0)
            << "a user outside the group lists the database folder";
    }
}

// A member of the data group may put a link at any database's name in the shared folder, into
// another member's home: every operation fails with a line naming the path, and the link's target
// is neither made, written nor read.
TEST_F(LocalDatabaseTest, PlantedLinksAreRefusedAndTheirTargetsUntouched) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = dir_.filePath(QStringLiteral("data/database"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Pairs each database name with the write that normally goes to it, so every file is tried
    // with its own kind of record.
    struct Use {
        const char* file;
        std::function<bool(LocalDatabase&)> write;
    };
    const Use uses[] = {
        {"settings.db",
         [](LocalDatabase& db) {
             return db.addSetting({QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("g")}) == 0;
         }},
        {"userlog.db",
         [](LocalDatabase& db) {
             return db.addUserLog(userEvent(QStringLiteral("secadm"), "2026-03-01 08:00:00"), QString()) == 0;
         }},
        {"printlog.db",
         [](LocalDatabase& db) {
             return db.addPrintLog(
                 printJob(QStringLiteral("j"), QStringLiteral("10.0.0.1"), "2026-03-01 08:00:00"));
         }},
    };
    for (const Use& use : uses) {
        for (const dbtest::PlantedLink& link : dbtest::plantedLinks()) {
            SCOPED_TRACE(std::string(use.file) + ", " + link.what);
            const QString path = file(use.file);
            const QString target = dbtest::plant(link, path, home.path(), QStringLiteral("victim.db"));
            // Taken after planting, since some of the links have a target that exists and others
            // do not.
            const dbtest::FileState before = dbtest::stateOf(target);
            // Starts before the database object is made, so a message from its constructor is
            // caught too.
            LogCapture log;
            LocalDatabase db(path, lockFolder_);
            EXPECT_FALSE(use.write(db));
            QString result = kUntouched;
            // Works for any of the three names, because each table is made in whatever file the
            // object was given.
            EXPECT_EQ(db.queryLocalsettings(result), -1);
            EXPECT_EQ(result, kUntouched);
            EXPECT_EQ(dbtest::stateOf(target), before);
            // No file may appear beside the target either, such as a journal that SQLite would put
            // next to a database it opened.
            EXPECT_EQ(dbtest::entriesOf(home.path()),
                      before.exists ? QStringList{QStringLiteral("victim.db")} : QStringList{});
            // The link is still the only entry: it was neither replaced nor joined by a new file.
            EXPECT_EQ(dbtest::entriesOf(folder), QStringList{QString::fromLatin1(use.file)});
            EXPECT_FALSE(log.lines().filter(path).isEmpty());
            // Removes the link and not its target, so the name is free for the next one.
            QFile::remove(path);
        }
    }
}

// Two programs whose lock files lie apart (each user's own temporary folder) make a database that
// is not there yet at the same moment: as two members of the data group where the test may act as
// other users, else as this one. Both calls succeed and both rows are kept, round after round.
TEST_F(LocalDatabaseTest, TwoProgramsMakeOneNewDatabaseAtOnce) {
    const QString folder = dir_.filePath(QStringLiteral("data/database"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Separate folders, so the two programs' lock files do not hold each other back, and whatever
    // orders their work has to lie elsewhere.
    const QString lockFolders[] = {dir_.filePath(QStringLiteral("tmp-first")),
                                   dir_.filePath(QStringLiteral("tmp-second"))};
    for (const QString& lockFolder : lockFolders) {
        ASSERT_TRUE(QDir().mkpath(lockFolder));
    }
    // Stays empty when the test cannot act as other users; both programs then run as the current
    // one.
    std::vector<Account> members;
    if (::geteuid() == 0 && othersCanReach(QStringLiteral(QV_DB_PROBE)) && othersCanReach(dir_.path())) {
        const std::vector<uid_t> ids = unusedIds(5);
        ASSERT_EQ(ids.size(), 5u);
        const gid_t dataGroup = ids[0];
        members = {{ids[1], ids[2], {ids[2], dataGroup}}, {ids[3], ids[4], {ids[4], dataGroup}}};
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
        // The folder is open to the data group alone and data/ can be read by all. Both carry the
        // set-group-ID bit, so new entries get the data group.
        for (const QString& made : {dir_.filePath(QStringLiteral("data")), folder}) {
            ASSERT_EQ(::chown(QFile::encodeName(made).constData(), 0, dataGroup), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), made == folder ? 02770 : 02775), 0);
        }
        for (size_t i = 0; i < members.size(); ++i) {
            const QByteArray lockFolder = QFile::encodeName(lockFolders[i]);
            ASSERT_EQ(::chown(lockFolder.constData(), members[i].uid, members[i].primaryGroup), 0);
            // Only its own member can enter each lock folder, so neither program can see the
            // other's lock file.
            ASSERT_EQ(::chmod(lockFolder.constData(), 0700), 0);
        }
    }
    // The key derivation would take most of each round's time.
    const QString rawKey = dbtest::kRawKey;
    const QString clientConf = dir_.filePath(QStringLiteral("client.conf"));
    {
        // The inner block closes the file, so its text is on disk before a probe reads it.
        QFile conf(clientConf);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(("database_password=\"" + rawKey + "\"\n").toUtf8());
    }
    const char* const values[] = {"first", "second"};
    const QString path = file("settings.db");
    // One round may happen to run the programs one after the other; repeating it gives the two
    // starts more chances to overlap.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The file has to be absent at the start of each round, because making it is the step
        // under test.
        QFile::remove(path);
        pid_t programs[2];
        // Both are started before either is waited for, otherwise they would never run at the same
        // time.
        for (int i = 0; i < 2; ++i) {
            programs[i] = startAddSetting(members.empty() ? nullptr : &members[i], 022, lockFolders[i], path,
                                          values[i], clientConf);
        }
        for (const pid_t program : programs) {
            EXPECT_EQ(exitCodeOf(program), 0);
        }
        // Sorted by value, since either program may have stored its row first. The file was made
        // with the key from client.conf, so it is read with that one and not with the default.
        EXPECT_EQ(
            stored(path, QStringLiteral("SELECT \"value\" FROM tbl_settings ORDER BY \"value\""), rawKey),
            (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // Whatever the programs made on the way to the new database must be gone again.
        EXPECT_EQ(dbtest::entriesOf(folder), QStringList{QStringLiteral("settings.db")});
    }
}

} // namespace

// A lock file that another user left in the sticky temporary folder (a crash while holding it, or one
// planted) cannot be removed there; nor can one planted beside the databases be opened. Neither, nor a
// pipe or a link at those names, keeps a member of the data group from the databases.
TEST_F(LocalDatabaseTest, NothingLeftOrPlantedByAnotherUserHoldsTheLock) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    if (!othersCanReach(QStringLiteral(QV_DB_PROBE)) || !othersCanReach(dir_.path())) {
        GTEST_SKIP() << "the build tree is closed to other users";
    }
    const std::vector<uid_t> ids = unusedIds(2);
    ASSERT_EQ(ids.size(), 2u);
    // Its only group is the data group, through which it reaches the folder made below.
    const Account member{ids[0], ids[1], {ids[1]}};
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lockFolder_).constData(), 01777), 0);
    const QString data = dir_.filePath(QStringLiteral("data"));
    const QString folder = data + QStringLiteral("/database");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& made : {data, folder}) {
        ASSERT_EQ(::chown(QFile::encodeName(made).constData(), 0, ids[1]), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 02770), 0);
    }
    // The programs' temporary folder is the sticky one.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // startProbe() copies the environment when it is called, so the probes started below get this
    // folder as their temporary one.
    qputenv("TMPDIR", QFile::encodeName(lockFolder_));
    struct Plant {
        const char* what;
        std::function<bool(const QByteArray&)> make;
    };
    // Besides the old file there are two things that can hang a careless reader: opening a pipe
    // normally waits for the other end, and reading /dev/zero never reaches an end.
    const Plant plants[] = {
        {"another user's lock file, an hour old",
         [](const QByteArray& at) {
             const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             // The three lines are 8 + 6 + 10 = 24 bytes with their line ends, so a short write
             // counts as a failure.
             const bool written = fd >= 0 && ::write(fd, "4194304\nagent\nelsewhere\n", 24) == 24;
             ::close(fd);
             // Both the access and the modification time are set back by 3600 seconds.
             const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
             // The new owner lies above the range of unusedIds(), so it can never be the member
             // that runs the probe.
             return written && ::utimensat(AT_FDCWD, at.constData(), old, 0) == 0 &&
                    ::chown(at.constData(), 65534, 65534) == 0;
         }},
        {"a named pipe", [](const QByteArray& at) { return ::mkfifo(at.constData(), 0666) == 0; }},
        {"a link to /dev/zero",
         [](const QByteArray& at) { return ::symlink("/dev/zero", at.constData()) == 0; }},
    };
    // One value for each plant. As the value is also the key, the three runs leave three rows.
    const char* values[] = {"1", "2", "3"};
    int n = 0;
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        // The same name in both places: the temporary folder and the database folder itself.
        const QString planted[] = {lockFolder_ + QStringLiteral("/dblockfile"),
                                   folder + QStringLiteral("/dblockfile")};
        for (const QString& at : planted) {
            ASSERT_TRUE(plant.make(QFile::encodeName(at)));
        }
        // The empty lock folder makes the program use its own choice, which is the case under
        // test.
        EXPECT_EQ(exitCodeOf(startAddSetting(&member, 022, QString(), folder + QStringLiteral("/settings.db"),
                                             values[n++])),
                  0);
        for (const QString& at : planted) {
            // This must succeed, so it also shows that the program left what was planted in its
            // place.
            ASSERT_EQ(::unlink(QFile::encodeName(at).constData()), 0);
        }
    }
    qputenv("TMPDIR", savedTmp);
    EXPECT_EQ(
        stored(folder + QStringLiteral("/settings.db"), QStringLiteral("SELECT \"value\" FROM tbl_settings")),
        (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

// A holder that dies, whoever it was, gives the lock back with its process.
TEST_F(LocalDatabaseTest, LockOfAnotherUsersProgramThatDiedIsTakenOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    if (!othersCanReach(QStringLiteral(QV_DB_PROBE)) || !othersCanReach(dir_.path())) {
        GTEST_SKIP() << "the build tree is closed to other users";
    }
    const std::vector<uid_t> ids = unusedIds(1);
    ASSERT_EQ(ids.size(), 1u);
    const Account other{ids[0], ids[0], {ids[0]}};
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lockFolder_).constData(), 01777), 0);
    // The probe kills itself while holding the lock, so 128 + 9 = 137 is the expected end. A 2
    // would mean that it never got the lock, and the rest would then prove nothing.
    EXPECT_EQ(exitCodeOf(startProbe(&other, 022, {"die-holding", lockFolder_.toStdString()})), 128 + SIGKILL);
    // Two seconds are enough if the lock went with the process; the call would return -1 if it
    // were still held.
    LocalDatabase db(file("settings.db"), lockFolder_, 2000);
    EXPECT_EQ(db.addSetting({QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("g")}), 0);
}

// The database folder linked to another disk, as the installation notes allow: the lock is the
// folder the link leads to, the same for every program whichever name it uses.
TEST_F(LocalDatabaseTest, ADatabaseFolderLinkedElsewhereIsLockedThroughTheLink) {
    // Stands for the other disk: a folder outside the test's own, reached only through the link.
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("data"))));
    ASSERT_TRUE(QFile::link(disk.path(), dir_.filePath(QStringLiteral("data/database"))));
    // With no lock folder given, the lock depends on where the database lies. The limit of 100 ms
    // keeps the refusal at the end short.
    LocalDatabase db(file("settings.db"), QString(), 100);
    EXPECT_EQ(db.addSetting({QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("g")}), 0);
    // The file landed behind the link, so the link was followed and not replaced by a new folder.
    EXPECT_TRUE(QFile::exists(disk.filePath(QStringLiteral("settings.db"))));
    // Locks the folder by its real name while db knows it only by the link. That the next write
    // fails shows that both names lead to one lock.
    DatabaseLock held(disk.path());
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(db.addSetting({QStringLiteral("k"), QStringLiteral("w"), QStringLiteral("g")}), -1);
}
