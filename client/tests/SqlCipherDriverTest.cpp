/*
 * Drives the SQLITECIPHER driver through the ordinary QtSql calls, and checks the result both
 * through the API and by looking at the files left on disk. Tests share a fixture with a fresh
 * folder each. Those that need stored data first let writeSample make a closed database file, then
 * open it again with a connection of their own, so what they read has come from the disk. Later
 * tests put links, a folder or a pipe where the driver expects its files, or let two connections
 * compete for one file. Tests that depend on an outside program skip themselves where the build
 * names none.
 */
#include "ClientTestSupport.h"
#include "DatabaseTestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using dbtest::Connection;

const QString kKey = QStringLiteral("tovreq");
using dbtest::kRawKey;

// Returns false at the first step that fails instead of asserting, so tests can also use it where
// the write must be refused. addBindValue returns nothing, hence the comma operator that lets it
// sit inside the chain; it runs only once prepare has succeeded.
bool insertRow(Connection& c, const QString& value) {
    QSqlQuery q(c.database());
    return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (a TEXT)")) &&
           q.prepare(QStringLiteral("INSERT INTO t (a) VALUES (?)")) && (q.addBindValue(value), q.exec());
}

// GoogleTest builds a new fixture object for each test, so no file or key carries over from one
// test to the next.
class SqlCipherDriverTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, because a driver has to be known to Qt before
    // a connection can name it.
    static void SetUpTestSuite() { dbtest::useBuiltSqlDrivers(); }

    // A fatal failure here makes GoogleTest leave out the test body, so no test goes on with an
    // unusable folder.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Only puts the name together; nothing is created until a connection, a query or a test does
    // so.
    QString path(const QString& name = QStringLiteral("test.db")) const { return dir_.filePath(name); }

    // A file with one table and two rows, written through the driver and closed again.
    void writeSample(const QString& file, const QString& key) {
        // The query is declared after the connection and so is destroyed before it. An ASSERT that
        // fails in this helper leaves only the helper: the calling test is marked as failed but
        // runs on.
        Connection c(file, key);
        ASSERT_TRUE(c.open()) << c.database().lastError().text().toStdString();
        QSqlQuery q(c.database());
        // "group" is an SQL keyword and needs its quotes here; the tests check that it is reported
        // back without them. AUTOINCREMENT on an empty table gives the two rows the ids 1 and 2,
        // which later tests select by.
        ASSERT_TRUE(
            q.exec(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                                  "name TEXT, age INTEGER, photo BLOB, \"group\" TEXT)")));
        ASSERT_TRUE(q.prepare(
            QStringLiteral("INSERT INTO people (name, age, photo, \"group\") VALUES (?, ?, ?, ?)")));
        q.addBindValue(QStringLiteral("王小明"));
        q.addBindValue(42);
        // The length is given because the data starts with a zero byte; taken as a C string it
        // would end up empty. The 0xff byte is not valid UTF-8, so a detour through text would
        // show as well.
        q.addBindValue(QByteArray("\x00\x01\xff", 3));
        q.addBindValue(QStringLiteral("a"));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        EXPECT_EQ(q.lastInsertId().toLongLong(), 1);
        EXPECT_EQ(q.numRowsAffected(), 1);
        // After exec, addBindValue starts again at the first placeholder, so the statement is run
        // a second time without a new prepare.
        q.addBindValue(QStringLiteral("O'Brien\"; DROP TABLE people; --"));
        // Three ways to bind a null: a typed null number, a typed null byte array and a null
        // QString. All three must be stored as SQL NULL, not as 0 or an empty value.
        q.addBindValue(QVariant(QVariant::LongLong));
        q.addBindValue(QVariant(QVariant::ByteArray));
        q.addBindValue(QString());
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        EXPECT_EQ(q.lastInsertId().toLongLong(), 2);
    }

    // Removes the folder and what is in it when the fixture is destroyed at the end of the test.
    QTemporaryDir dir_;
};

// The connection is never opened: the driver must state its features before there is a database
// behind it.
TEST_F(SqlCipherDriverTest, IsFoundByName) {
    EXPECT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("SQLITECIPHER")));
    Connection c(path(), kKey);
    EXPECT_TRUE(c.database().isValid());
    EXPECT_TRUE(c.database().driver()->hasFeature(QSqlDriver::PreparedQueries));
    EXPECT_TRUE(c.database().driver()->hasFeature(QSqlDriver::Transactions));
}

TEST_F(SqlCipherDriverTest, CreatesFileAndReadsBackWithBoundValues) {
    writeSample(path(), kKey);
    ASSERT_TRUE(QFile::exists(path()));

    Connection c(path(), kKey);
    ASSERT_TRUE(c.open()) << c.database().lastError().text().toStdString();
    // AUTOINCREMENT makes SQLite keep a table of its own, sqlite_sequence, in the same file. The
    // exact comparison shows that tables() leaves it out.
    EXPECT_EQ(c.database().tables(), QStringList{QStringLiteral("people")});
    const QSqlRecord fields = c.database().record(QStringLiteral("people"));
    ASSERT_EQ(fields.count(), 5);
    EXPECT_EQ(fields.fieldName(4), QStringLiteral("group"));

    QSqlQuery q(c.database());
    ASSERT_TRUE(
        q.prepare(QStringLiteral("SELECT id, name, age, photo, \"group\" FROM people WHERE age = :age")));
    // A named placeholder, where the insert used positional ones. The second row's age is NULL,
    // which equals nothing in SQL, so just one row matches and the second next() below must return
    // false.
    q.bindValue(QStringLiteral(":age"), 42);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toLongLong(), 1);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("王小明"));
    EXPECT_EQ(q.value(2).toLongLong(), 42);
    EXPECT_EQ(q.value(3).toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(q.record().fieldName(4), QStringLiteral("group"));
    EXPECT_FALSE(q.next());

    // A text that looks like SQL is stored as it stands; null values come back null.
    ASSERT_TRUE(q.prepare(QStringLiteral("SELECT name, age, photo, \"group\" FROM people WHERE id = ?")));
    q.addBindValue(2);
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("O'Brien\"; DROP TABLE people; --"));
    EXPECT_TRUE(q.isNull(1));
    EXPECT_TRUE(q.isNull(2));
    EXPECT_TRUE(q.isNull(3));

    // Reuses the query object that still holds a prepared statement and its result; exec with a
    // text has to replace both.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM people")));
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(0).toInt(), 2);
}

// The content is kept from before the attempts, so that the comparison at the end can show that a
// refused open changes no byte of the file.
TEST_F(SqlCipherDriverTest, RefusesWrongOrMissingKey) {
    writeSample(path(), kKey);
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // Near misses of the right key: another case in the last letter, one space added at the end,
    // and no key at all. Trimming or ignoring case would let one of the first two in.
    for (const QString& wrong : {QStringLiteral("tovreQ"), QStringLiteral("tovreq "), QString()}) {
        SCOPED_TRACE(wrong.toStdString());
        Connection c(path(), wrong);
        EXPECT_FALSE(c.open());
        // SQLite itself reads the file only when a statement needs it, so a wrong key shows at
        // open only if the driver reads something there. Callers rely on this to tell a bad key
        // from a later statement error.
        EXPECT_TRUE(c.database().isOpenError());
        EXPECT_EQ(c.database().lastError().type(), QSqlError::ConnectionError);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(SqlCipherDriverTest, KeyIsTakenAsItStands) {
    // Quotes and non-ASCII letters in the password are key bytes, never SQL.
    const QString key = QStringLiteral("it's \"密码\"");
    writeSample(path(), key);
    Connection c(path(), key);
    EXPECT_TRUE(c.open()) << c.database().lastError().text().toStdString();
}

TEST_F(SqlCipherDriverTest, FileIsUnreadableAsPlainSqlite) {
    writeSample(path(), kKey);

    // Qt's own SQLite driver sees no database.
    {
        const QString name = QStringLiteral("plain");
        {
            QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            plain.setDatabaseName(path());
            // SQLite may open a file without looking at its content, so a successful open proves
            // nothing here. The first statement that needs the schema has to fail.
            if (plain.open()) {
                QSqlQuery q(plain);
                EXPECT_FALSE(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")));
                EXPECT_TRUE(plain.tables().isEmpty());
            }
            plain.close();
        }
        // removeDatabase warns and leaves queries unusable while a handle is still alive, so the
        // handle and the query live in the inner scope and are gone by now.
        QSqlDatabase::removeDatabase(name);
    }

    if (QStringLiteral(QV_PYTHON3).isEmpty()) {
        GTEST_SKIP() << "no python3";
    }
    // Python's connect does not read the file either; the error is raised by execute, ends the
    // script with a non-zero exit code and leaves its text on the error output.
    const auto python = dbtest::run(QStringLiteral(QV_PYTHON3),
                                    {QStringLiteral("-c"),
                                     QStringLiteral("import sqlite3, sys\n"
                                                    "c = sqlite3.connect(sys.argv[1])\n"
                                                    "print(c.execute('SELECT * FROM people').fetchall())\n"),
                                     path()});
    ASSERT_TRUE(python.started);
    EXPECT_NE(python.exitCode, 0);
    EXPECT_TRUE(python.err.contains(QStringLiteral("file is not a database"))) << python.err.toStdString();
    EXPECT_FALSE(python.out.contains(QStringLiteral("王小明")));

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A plain SQLite file starts with this text and holds its table names and short values
    // readable in its pages. None of the three may show in the raw bytes.
    EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
    EXPECT_FALSE(bytes.contains(QStringLiteral("王小明").toUtf8()));
    EXPECT_FALSE(bytes.contains("people"));
}

// Goes both ways, driver to shell and shell to driver, because agreement in one direction would
// not show that the driver opens files it did not write itself.
TEST_F(SqlCipherDriverTest, SqlcipherShellReadsFileWithSameKey) {
    if (QStringLiteral(QV_SQLCIPHER_SHELL).isEmpty()) {
        GTEST_SKIP() << "no sqlcipher shell";
    }
    writeSample(path(), kKey);

    // The key has to be set before the first statement that reads the file; the same SELECT
    // without it is the counter-check below.
    const auto keyed = dbtest::run(QStringLiteral(QV_SQLCIPHER_SHELL), {path()},
                                   "PRAGMA key = 'tovreq';\nSELECT name FROM people WHERE id = 1;\n");
    ASSERT_TRUE(keyed.started);
    EXPECT_EQ(keyed.exitCode, 0) << keyed.err.toStdString();
    EXPECT_TRUE(keyed.out.contains(QStringLiteral("王小明"))) << keyed.out.toStdString();

    const auto unkeyed =
        dbtest::run(QStringLiteral(QV_SQLCIPHER_SHELL), {path()}, "SELECT name FROM people WHERE id = 1;\n");
    // Here the texts on both outputs decide, not the exit code.
    ASSERT_TRUE(unkeyed.started);
    EXPECT_FALSE(unkeyed.out.contains(QStringLiteral("王小明")));
    EXPECT_TRUE(unkeyed.err.contains(QStringLiteral("not a database"))) << unkeyed.err.toStdString();

    // And the other way round: a file the shell wrote opens in the driver with the same key.
    const QString shellFile = path(QStringLiteral("shell.db"));
    const auto written =
        dbtest::run(QStringLiteral(QV_SQLCIPHER_SHELL), {shellFile},
                    "PRAGMA key = 'tovreq';\nCREATE TABLE t(a TEXT);\nINSERT INTO t VALUES('x');\n");
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    Connection c(shellFile, kKey);
    ASSERT_TRUE(c.open()) << c.database().lastError().text().toStdString();
    QSqlQuery q(c.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT a FROM t")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("x"));
}

TEST_F(SqlCipherDriverTest, BindsTimesAsSqliteTimeTexts) {
    Connection c(path(), kKey);
    ASSERT_TRUE(c.open());
    QSqlQuery q(c.database());
    // The third column turns the bound text into SQLite's own form and compares it with the text
    // as bound. It gives 1 only if the driver already writes that form: with a T between date and
    // time, datetime() would return a space there and the comparison would give 0.
    ASSERT_TRUE(q.prepare(QStringLiteral("SELECT ?, ?, datetime(?) = ?")));
    const QDateTime time(QDate(2026, 3, 1), QTime(8, 0, 5));
    q.addBindValue(time);
    // Milliseconds are written only when there are some: 08:00:05 stays as it is, and 250 ms later
    // it becomes 08:00:05.250.
    q.addBindValue(time.addMSecs(250));
    q.addBindValue(time);
    q.addBindValue(time);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("2026-03-01 08:00:05"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("2026-03-01 08:00:05.250"));
    EXPECT_EQ(q.value(2).toInt(), 1);
}

// Both rounds use the same query object, so it must stay usable across a rollback and a commit.
// The row count goes 2, deleted, back to 2, and then to 1 for good.
TEST_F(SqlCipherDriverTest, TransactionsCommitAndRollBack) {
    writeSample(path(), kKey);
    Connection c(path(), kKey);
    ASSERT_TRUE(c.open());
    QSqlDatabase db = c.database();
    QSqlQuery q(db);

    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM people")));
    EXPECT_EQ(q.numRowsAffected(), 2);
    ASSERT_TRUE(db.rollback());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM people")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);

    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM people WHERE id = 1")));
    ASSERT_TRUE(db.commit());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM people")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);

    // The transaction ended with the commit above, so this one has nothing to commit and must
    // report that as a transaction error.
    EXPECT_FALSE(db.commit());
    EXPECT_EQ(db.lastError().type(), QSqlError::TransactionError);
}

// Two programs that each read and then write in one transaction, as a setting is saved: the
// second waits for the first instead of failing, and both changes are kept.
TEST_F(SqlCipherDriverTest, TransactionsOfTwoConnectionsTakeTurns) {
    writeSample(path(), kRawKey);
    // Each call makes its own connection, since Qt allows a connection to be used only in the
    // thread that created it. afterRead is called even when an earlier step failed, so the other
    // thread still gets its signal.
    const auto save = [&](const QString& name, const std::function<void()>& afterRead) {
        Connection c(path(), kRawKey);
        QSqlDatabase db = c.database();
        QSqlQuery q(db);
        bool ok = c.open() && db.transaction() && q.exec(QStringLiteral("SELECT count(*) FROM people"));
        afterRead();
        ok = ok && q.prepare(QStringLiteral("INSERT INTO people (name) VALUES (?)")) &&
             (q.addBindValue(name), q.exec());
        ok = ok && db.commit();
        if (!ok) {
            db.rollback();
        }
        return ok;
    };
    std::mutex lock;
    std::condition_variable changed;
    bool secondRead = false;
    bool firstOk = false;
    bool secondOk = false;
    std::thread first([&] {
        firstOk = save(QStringLiteral("first"), [&] {
            // Until the other has read too, or long enough for it to be held up before reading.
            std::unique_lock<std::mutex> hold(lock);
            // If a transaction takes the write lock at its start, the second thread cannot read
            // before the first commits; the flag then stays false and the wait ends after a
            // second. If both could read first, the flag comes at once and both go on to write
            // from the same state, which is the clash this test is after. Should the second thread
            // win the start, the flag is already set and there is no wait.
            changed.wait_for(hold, std::chrono::seconds(1), [&] { return secondRead; });
        });
    });
    std::thread second([&] {
        secondOk = save(QStringLiteral("second"), [&] {
            std::lock_guard<std::mutex> hold(lock);
            secondRead = true;
            changed.notify_all();
        });
    });
    first.join();
    second.join();
    // Plain bools are enough: each is written by one thread and read only after join.
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    Connection c(path(), kRawKey);
    ASSERT_TRUE(c.open());
    QSqlQuery q(c.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM people")) && q.next());
    // Two rows from writeSample and one from each thread.
    EXPECT_EQ(q.value(0).toInt(), 4);
}

TEST_F(SqlCipherDriverTest, ReportsStatementErrors) {
    Connection c(path(), kKey);
    ASSERT_TRUE(c.open());
    QSqlQuery q(c.database());
    ASSERT_TRUE(q.exec(QStringLiteral("create table Strategy(IP TEXT NOT NULL UNIQUE)")));
    // This row is what the "unique" case collides with, and the only one that may be left at the
    // end.
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO [Strategy] ([IP]) VALUES('10.0.0.1')")));

    // The values are bound in order, and inError is a part of the database's message that must
    // appear, so that each case fails for its own reason and not for another.
    struct Case {
        const char* what;
        const char* sql;
        QVariantList values;
        const char* inError;
    };
    const Case cases[] = {
        {"syntax", "SELEC IP FROM Strategy", {}, "syntax error"},
        {"missing table", "SELECT * FROM nothing", {}, "no such table"},
        {"unique", "INSERT INTO Strategy (IP) VALUES (?)", {QStringLiteral("10.0.0.1")}, "UNIQUE"},
        {"not null", "INSERT INTO Strategy (IP) VALUES (?)", {QVariant(QVariant::String)}, "NOT NULL"},
        {"two statements", "SELECT 1; DROP TABLE Strategy", {}, "one statement"},
        {"too few values", "INSERT INTO Strategy (IP) VALUES (?)", {}, "parameter count"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        QSqlQuery failing(c.database());
        // An error may come from prepare or only from exec, depending on the case. Either way it
        // must end up in lastError of the same query, which is checked once for both.
        bool ok = failing.prepare(QString::fromUtf8(test.sql));
        if (ok) {
            for (const QVariant& value : test.values) {
                failing.addBindValue(value);
            }
            ok = failing.exec();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(failing.lastError().type(), QSqlError::StatementError);
        EXPECT_TRUE(failing.lastError().databaseText().contains(QString::fromUtf8(test.inError)))
            << failing.lastError().text().toStdString();
    }
    // Shows that the failed inserts left nothing behind and that the DROP after the semicolon did
    // not run, as the table is still there to be read.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM [Strategy]")));
    QStringList all;
    while (q.next()) {
        all << q.value(0).toString();
    }
    EXPECT_EQ(all, QStringList{QStringLiteral("10.0.0.1")});
}

// The statement is prepared while the connection is open, so the query still exists when the
// database under it is closed. Running it must fail in an orderly way.
TEST_F(SqlCipherDriverTest, QueryOnClosedConnectionFails) {
    Connection c(path(), kKey);
    ASSERT_TRUE(c.open());
    QSqlQuery q(c.database());
    ASSERT_TRUE(q.prepare(QStringLiteral("SELECT 1")));
    c.database().close();
    EXPECT_FALSE(q.exec());
}

// A member of the data group can put anything at a database's name in the shared folder. The
// driver writes to a regular file reached without a link, or to nothing: whatever the link points
// at stays as it was, a missing target is not made, and the refusal is logged with the path.
TEST_F(SqlCipherDriverTest, RefusesWhatIsPlantedAtTheDatabaseName) {
    // The links point into a folder of their own, so that anything written through one can be told
    // apart from what the driver makes beside the database.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString db = path();
    for (const dbtest::PlantedLink& link : dbtest::plantedLinks()) {
        SCOPED_TRACE(link.what);
        const QString target = dbtest::plant(link, db, home.path(), QStringLiteral("notes"));
        const dbtest::FileState before = dbtest::stateOf(target);
        // Made anew for each link, so the count below covers one refusal only.
        LogCapture log;
        {
            Connection c(db, kKey);
            EXPECT_FALSE(c.open());
            EXPECT_TRUE(c.database().lastError().databaseText().contains(db))
                << c.database().lastError().text().toStdString();
            // A refused connection must stay refused: the insert may not open the file by another
            // way.
            EXPECT_FALSE(insertRow(c, QStringLiteral("x")));
        }
        EXPECT_EQ(dbtest::stateOf(target), before);
        // A target that existed must still be the only entry, and one that did not must not have
        // appeared.
        EXPECT_EQ(dbtest::entriesOf(home.path()),
                  before.exists ? QStringList{QStringLiteral("notes")} : QStringList{});
        EXPECT_EQ(dbtest::entriesOf(dir_.path()), QStringList{QStringLiteral("test.db")});
        // One line for each refusal, even though both the open and the insert have failed by now.
        EXPECT_EQ(log.lines().filter(db).size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
    }

    // Even a link to a database with the same key: the file at the name is not the database.
    const QString other = home.filePath(QStringLiteral("other.db"));
    // The target is a valid database under the right key, so only the link itself can be the
    // reason for the refusal.
    writeSample(other, kKey);
    // Removing a link takes away the name, not the file it points to.
    ASSERT_TRUE(QFile::remove(db));
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(db).constData()), 0);
    {
        Connection c(db, kKey);
        EXPECT_FALSE(c.open());
    }

    // Neither a folder nor a pipe, on which a read would wait for ever.
    ASSERT_TRUE(QFile::remove(db));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("test.db")));
    {
        Connection c(db, kKey);
        EXPECT_FALSE(c.open());
        EXPECT_TRUE(c.database().lastError().databaseText().contains(QStringLiteral("not a regular file")));
    }
    ASSERT_TRUE(QDir(dir_.path()).rmdir(QStringLiteral("test.db")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(db).constData(), 0660), 0);
    {
        // That this open returns at all is part of the check, as nobody ever opens the other end
        // of the pipe.
        Connection c(db, kKey);
        EXPECT_FALSE(c.open());
        EXPECT_TRUE(c.database().lastError().databaseText().contains(QStringLiteral("not a regular file")));
    }
}

// The rollback journal beside the file is written on every change: a link planted at its name
// makes the change fail, not write the journal into the link's target.
TEST_F(SqlCipherDriverTest, WritesNoJournalThroughAPlantedLink) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    writeSample(path(), kKey);
    // SQLite forms the journal's name by adding this ending to the database's name, so the place
    // can be known beforehand.
    const QString journal = path() + QStringLiteral("-journal");
    for (const dbtest::PlantedLink& link : dbtest::plantedLinks()) {
        SCOPED_TRACE(link.what);
        const QString target = dbtest::plant(link, journal, home.path(), QStringLiteral("notes"));
        const dbtest::FileState before = dbtest::stateOf(target);
        {
            Connection c(path(), kKey);
            // Either step may refuse, as the driver can notice the link at open or only when the
            // journal is needed; what counts is that both do not succeed.
            EXPECT_FALSE(c.open() && insertRow(c, QStringLiteral("x")));
        }
        EXPECT_EQ(dbtest::stateOf(target), before);
    }
}

// A link swapped in and out at the name while the program opens and writes, as a member of the
// group could keep doing: never reached, whichever way the race between check and open goes.
TEST_F(SqlCipherDriverTest, LinkSwappedInDuringOpensIsNeverFollowed) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        Connection c(path(), kRawKey);
        ASSERT_TRUE(c.open() && insertRow(c, QStringLiteral("first")));
    }
    // The target starts out empty, so a single byte written through the link shows in the
    // comparison at the end.
    const QString target = home.filePath(QStringLiteral("notes"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray name = QFile::encodeName(path());
    const QByteArray kept = QFile::encodeName(path(QStringLiteral("kept")));
    const QByteArray swap = QFile::encodeName(path(QStringLiteral("swap")));
    // A second hard link to the database file. The swapper replaces the name again and again, and
    // without this link the first replacement would delete the database for good.
    ASSERT_EQ(::link(name.constData(), kept.constData()), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Each round puts the link at the name and then the database back. rename replaces its
        // target in one step, so the name is never missing in between and an open meets either the
        // one or the other. A leftover swap file is removed first, since symlink and link fail on
        // a name that exists.
        while (!stop) {
            ::unlink(swap.constData());
            [[maybe_unused]] int rc = ::symlink(QFile::encodeName(target).constData(), swap.constData());
            rc = ::rename(swap.constData(), name.constData());
            rc = ::link(kept.constData(), swap.constData());
            rc = ::rename(swap.constData(), name.constData());
        }
    });
    int written = 0;
    const LogCapture quiet;
    // No ASSERT inside the loop: it would return from the test while the thread is still running,
    // and destroying a joinable std::thread ends the program. Successes are counted instead.
    for (int i = 0; i < 2000; ++i) {
        Connection c(path(), kRawKey);
        written += c.open() && insertRow(c, QStringLiteral("more")) ? 1 : 0;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(dbtest::stateOf(target).content, QByteArray());
    // Guards against an empty proof: if no open had ever succeeded, the untouched target would say
    // nothing about the race.
    EXPECT_GT(written, 0) << "every open met the link";
}

// Two programs that open a file that is not there yet: the first write of either must not leave
// the other with a key salt of its own, which would make every later statement of it fail.
TEST_F(SqlCipherDriverTest, ConnectionsOpenedOnOneNewFileBothWrite) {
    // Whatever the umask of the program that makes it.
    const mode_t mask = ::umask(077);
    Connection first(path(), kKey);
    Connection second(path(), kKey);
    // Both are open before either writes, so the second cannot simply pick up a finished file that
    // the first has filled.
    ASSERT_TRUE(first.open()) << first.database().lastError().text().toStdString();
    ASSERT_TRUE(second.open()) << second.database().lastError().text().toStdString();
    ::umask(mask);
    EXPECT_TRUE(insertRow(first, QStringLiteral("first")))
        << first.database().lastError().text().toStdString();
    QSqlQuery q(second.database());
    EXPECT_TRUE(insertRow(second, QStringLiteral("second")));
    // Sorted, because the order of rows is not promised otherwise. Reading both rows through the
    // second connection shows that it can decrypt what the first one wrote.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT a FROM t ORDER BY a"))) << q.lastError().text().toStdString();
    QStringList rows;
    while (q.next()) {
        rows << q.value(0).toString();
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    // Made whole in place: no file left under another name, shared with the folder's group.
    EXPECT_EQ(dbtest::entriesOf(dir_.path()), QStringList{QStringLiteral("test.db")});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits. Under a umask of 077
    // a mode of 0660 given at creation alone would come out as 0600, so the group's access has to
    // be set in another way.
    EXPECT_EQ(info.st_mode & 07777, 0660u);
}

} // namespace
