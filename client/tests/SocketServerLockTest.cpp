// The single-instance lock between real processes: each program is a LockHolder process under a
// claimed user name, on a lock port of its own.

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// A port nobody listens on right now.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One LockHolder run; killed with the test if it is still running.
class Program {
public:
    Program(const QString& user, const QString& program, quint16 port, const QString& answer = "no") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(environment);
        process_.setProgram(LOCK_HOLDER_PATH);
        process_.setArguments(
            {"--user", user, "--program", program, "--port", QString::number(port), "--answer", answer});
        process_.start();
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits for a line of standard output that starts with prefix; the line, or empty.
    QString waitForLine(const QString& prefix, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                lines_ << line;
                if (line.startsWith(prefix)) {
                    return line;
                }
            }
            if (deadline.hasExpired() ||
                (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
                 process_.state() == QProcess::NotRunning)) {
                return QString();
            }
        }
    }
    bool finishes(int ms = 15000) { return process_.waitForFinished(ms); }
    bool running() const { return process_.state() == QProcess::Running; }
    // Everything the program logged so far.
    QString errors() {
        errors_ += QString::fromUtf8(process_.readAllStandardError());
        return errors_;
    }

private:
    QProcess process_;
    QStringList lines_;
    QString errors_;
};

// What a connection to the holder gets back for the given text, sent in the pieces given: each
// piece goes out on its own, long enough after the one before for the holder to have read that.
QString exchange(quint16 port, const QList<QByteArray>& pieces) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) {
        return QStringLiteral("<no connection>");
    }
    for (const QByteArray& piece : pieces) {
        if (&piece != &pieces.first()) {
            QTest::qWait(500);
        }
        socket.write(piece);
        if (!piece.isEmpty() && !socket.waitForBytesWritten(3000)) {
            return QStringLiteral("<not sent>");
        }
    }
    QByteArray reply;
    while (socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    return QString::fromUtf8(reply);
}

} // namespace

class SocketServerLockTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartHoldsAndSecondOfTheSameUserGivesUp() {
        const quint16 port = freePort();
        Program first("alice", "tool", port);
        QCOMPARE(first.waitForLine("RESULT"), QString("RESULT 0"));
        QVERIFY(!first.waitForLine("HOLDING").isEmpty());

        Program second("alice", "tool", port);
        QCOMPARE(second.waitForLine("RESULT"), QString("RESULT -1"));
        QVERIFY(second.finishes());
        QVERIFY(first.running());
        QTRY_VERIFY(first.errors().contains("this user login again"));
    }

    void otherProgramOfTheSameUserClosesOnlyWhenTheUserAgrees_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("newcomer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("answer");
        QTest::newRow("tool closes the agent")
            << "agent"
            << "tool"
            << "启动配置管理工具将自动退出打印机状态监视器，请确定是否继续？"
            << "yes";
        QTest::newRow("agent closes the tool")
            << "tool"
            << "agent"
            << "启动打印机状态监视器将自动退出配置管理工具，请确定是否继续？"
            << "yes";
        QTest::newRow("tool closes the installer") << "install"
                                                   << "tool"
                                                   << "启动配置管理工具将自动退出安装向导，请确定是否继续？"
                                                   << "yes";
        QTest::newRow("user declines") << "agent"
                                       << "tool"
                                       << "启动配置管理工具将自动退出打印机状态监视器，请确定是否继续？"
                                       << "no";
    }
    void otherProgramOfTheSameUserClosesOnlyWhenTheUserAgrees() {
        QFETCH(QString, holder);
        QFETCH(QString, newcomer);
        QFETCH(QString, question);
        QFETCH(QString, answer);
        const quint16 port = freePort();
        Program running("alice", holder, port);
        QVERIFY(!running.waitForLine("HOLDING").isEmpty());

        Program starting("alice", newcomer, port, answer);
        QCOMPARE(starting.waitForLine("ASK"), "ASK " + question);
        if (answer == "yes") {
            QVERIFY(!running.waitForLine("QUIT").isEmpty());
            QCOMPARE(starting.waitForLine("RESULT"), QString("RESULT 0"));
            QVERIFY(!starting.waitForLine("HOLDING").isEmpty());
        } else {
            QCOMPARE(starting.waitForLine("RESULT"), QString("RESULT -1"));
            QVERIFY(running.running());
            QCOMPARE(exchange(port, {"alice"}), "alice" + holder);
        }
    }

    void anotherUsersStartTakesTheLockAtOnce() {
        const quint16 port = freePort();
        Program first("alice", "agent", port);
        QVERIFY(!first.waitForLine("HOLDING").isEmpty());
        Program second("bob", "tool", port);
        QVERIFY(!first.waitForLine("QUIT").isEmpty());
        QCOMPARE(second.waitForLine("RESULT"), QString("RESULT 0"));
    }

    void holderQuitsOnAnyTextButItsOwnName_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("quits");
        // The holder's own name contains "exit": only the whole text counts.
        QTest::newRow("own name") << QList<QByteArray>{"exitus"} << false;
        // The text has no end mark: a name that comes in pieces is still the whole name.
        QTest::newRow("own name in two pieces") << QList<QByteArray>{"e", "xitus"} << false;
        QTest::newRow("own name in three pieces") << QList<QByteArray>{"exi", "t", "us"} << false;
        QTest::newRow("nothing") << QList<QByteArray>{""} << false;
        QTest::newRow("exit") << QList<QByteArray>{"exit"} << true;
        QTest::newRow("exit and a line break") << QList<QByteArray>{"exit\n"} << true;
        QTest::newRow("text containing exit") << QList<QByteArray>{"please-exit-now"} << true;
        QTest::newRow("name of no account here") << QList<QByteArray>{"no-such-user"} << true;
        QTest::newRow("another account") << QList<QByteArray>{"root"} << true;
        QTest::newRow("the start of the own name alone") << QList<QByteArray>{"exi"} << true;
    }
    void holderQuitsOnAnyTextButItsOwnName() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, quits);
        const quint16 port = freePort();
        Program holder("exitus", "tool", port);
        QVERIFY(!holder.waitForLine("HOLDING").isEmpty());

        QCOMPARE(exchange(port, pieces), QString("exitustool"));
        if (quits) {
            QVERIFY(!holder.waitForLine("QUIT").isEmpty());
            QVERIFY(holder.finishes());
            // The port is free again: the next start of the same user holds the lock.
            Program next("exitus", "tool", port);
            QCOMPARE(next.waitForLine("RESULT"), QString("RESULT 0"));
        } else {
            QTRY_VERIFY(holder.errors().contains("this user login again :  \"" + pieces.join() + "\""));
            // Still the holder: a second start of its user gives up.
            Program again("exitus", "tool", port);
            QCOMPARE(again.waitForLine("RESULT"), QString("RESULT -1"));
            QVERIFY(holder.running());
        }
    }

    void aHugeTextHandsOverWithOneShortLogLine() {
        const quint16 port = freePort();
        Program holder("alice", "agent", port);
        QVERIFY(!holder.waitForLine("HOLDING").isEmpty());

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(3000));
        socket.write(QByteArray(5 * 1024 * 1024, 'x'));
        socket.flush();
        // Writes as long as the holder reads; it reads no more than a name, and its hang-up ends the
        // writing (a look at the holder's process state would not: without an event loop it is only
        // updated by a wait for that process).
        QDeadlineTimer deadline(15000);
        while (socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() > 0 &&
               !deadline.hasExpired()) {
            socket.waitForBytesWritten(50);
        }
        QVERIFY(holder.finishes());
        const QStringList lines = holder.errors().split('\n', Qt::SkipEmptyParts);
        const QStringList told = lines.filter("get socket data");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].size() < 200, qPrintable(QString::number(told[0].size())));
        for (const QString& line : lines) {
            QVERIFY2(line.size() < 300, qPrintable(line.left(100)));
        }
    }

    void foreignListenerThatNeverAnswersMakesTheStartFail() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Program starting("alice", "tool", silent.serverPort());
        QCOMPARE(starting.waitForLine("FAILED"), QString("FAILED 启动错误，请重启电脑"));
        QCOMPARE(starting.waitForLine("RESULT"), QString("RESULT -1"));
    }
};

QTEST_GUILESS_MAIN(SocketServerLockTest)
#include "SocketServerLockTest.moc"
