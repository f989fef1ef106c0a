// Quitting the agent whatever its printers, the scheduler or the name servers do: the tray's "退出"
// ends the program within seconds, the window's thread keeps serving its events meanwhile and
// another agent can take the single-instance lock at once.
#include "AgentSettingsStore.h"
#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "DatabaseTestSupport.h"
#include "FakeUsbBus.h"
#include "NetworkDetect.h"
#include "PrintAgentClient.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"
#include "SocketServerLock.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbtest::useBuiltSqlDrivers();
        PrinterContextManager::getInstance()->clearPrinterContexts();
        setAgentSettingsDatabase(QString::fromStdString(folder_.path()) + "/settings.db");
        lockPort_ = static_cast<quint16>(freeLoopbackPort());
    }
    void TearDown() override {
        PrinterContextManager::getInstance()->clearPrinterContexts();
        setAgentSettingsDatabase(QString());
    }

    std::unique_ptr<SocketServerLock> instanceLock() const {
        auto lock = std::make_unique<SocketServerLock>(QStringLiteral("quit-test"), QStringLiteral("agent"));
        lock->setPort(lockPort_);
        SocketServerLock::Timeouts timeouts;
        timeouts.connectMs = 500;
        timeouts.readMs = 500;
        timeouts.writeMs = 500;
        lock->setTimeouts(timeouts);
        lock->setAskUser([](const QString&, const QString&) { return false; });
        lock->setReportFailure([](const QString&, const QString&, int) {});
        return lock;
    }

    PrintAgentClient::Options options() const {
        PrintAgentClient::Options options;
        options.tray = std::make_unique<RecordingTrayIcon>();
        options.discovery.start = false;
        options.pollIntervalMs = 20;
        options.settings.outreachTray = std::make_unique<RecordingTrayIcon>();
        options.settings.probe.host = QStringLiteral("127.0.0.1");
        options.settings.probe.port = static_cast<quint16>(freeLoopbackPort());
        options.settings.probe.pauseMs = 50;
        return options;
    }

    struct Quit {
        qint64 tookMs = -1;
        // The longest time the window's thread went without serving its timer.
        qint64 longestGapMs = -1;
        bool lockFreeAtOnce = false;
    };

    // Runs the agent until busy() says that a worker waits on what does not answer, then quits it
    // from the tray menu and times the way to the end of its destructor.
    Quit quitWhen(PrintAgentClient::Options agent, const std::function<bool()>& busy) {
        auto lock = instanceLock();
        EXPECT_EQ(lock->tryLock(), 0);
        agent.instanceLock = std::move(lock);
        Quit result;
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        bool asked = false;
        {
            PrintAgentClient client(std::move(agent));
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                if (asked) {
                    result.longestGapMs = std::max(result.longestGapMs, sinceTick.restart());
                    return;
                }
                if (busy()) {
                    asked = true;
                    clock.start();
                    client.menu()->actions().at(3)->trigger();
                    sinceTick.start();
                    // Another agent comes up while this one still ends.
                    result.lockFreeAtOnce = instanceLock()->tryLock() == 0;
                }
            });
            tick.start(20);
            QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
            QApplication::exec();
        }
        EXPECT_TRUE(asked) << "the worker never began to wait";
        // Ended, not left behind: the program need not end without them.
        EXPECT_FALSE(PrintAgentClient::workersLeftRunning());
        result.tookMs = asked ? clock.elapsed() : -1;
        return result;
    }

    TemporaryFolder folder_;
    quint16 lockPort_ = 0;
};

TEST_F(QuitTest, APrinterWhoseCallsStallHoldsNeitherTheQuitNorTheWindow) {
    const std::string scenario = writeStallingScenario(folder_.path(), 50);
    SimulatorProcess printer(freeLoopbackAddress(), {"--scenario", scenario});
    ASSERT_TRUE(printer.running());
    PrinterContextManager::getInstance()->addPrinterContext(QString::fromStdString(printer.address()),
                                                            QStringLiteral("slow"), false, 0, 0);
    const Quit quit = quitWhen(options(), [&] { return stallsBegun(printer) > 0; });
    EXPECT_LT(quit.tookMs, 5000);
    EXPECT_LT(quit.longestGapMs, 1000);
    EXPECT_TRUE(quit.lockFreeAtOnce);
    // The poll made no call after the one that was cut.
    EXPECT_EQ(stallsBegun(printer), 1);
}

TEST_F(QuitTest, AStoppedSchedulerHoldsNeitherTheQuitNorTheWindow) {
    useTestModels();
    CupsSandbox cups;
    ASSERT_TRUE(cups.running()) << cups.lastError().toStdString();
    // A printer that refuses at once: only the scheduler keeps anyone waiting.
    ASSERT_TRUE(
        cups.addQueue(QStringLiteral("office"),
                      QStringLiteral("socket://%1:9100").arg(QString::fromStdString(freeLoopbackAddress())),
                      QStringLiteral("Ozmira TX4460dn")));
    PrintAgentClient::Options agent = options();
    agent.discovery.start = true;
    agent.discovery.intervalMs = 100;
    agent.discovery.usb = std::make_shared<FakeUsbBus>();
    QElapsedTimer paused;
    const Quit quit = quitWhen(std::move(agent), [&] {
        if (!paused.isValid()) {
            if (PrinterContextManager::getInstance()->getPrinterContexts().contains(
                    QStringLiteral("office"))) {
                EXPECT_TRUE(cups.pause());
                paused.start();
            }
            return false;
        }
        // A pass is under way by then, waiting on the scheduler.
        return paused.elapsed() > 1500;
    });
    EXPECT_LT(quit.tookMs, 5000);
    EXPECT_LT(quit.longestGapMs, 1000);
    EXPECT_TRUE(quit.lockFreeAtOnce);
    cups.resume();
}

// A name server on 127.0.0.1 that reads every query and never answers, for as long as it lives.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound_) {
            reader_ = std::thread([this] {
                char packet[1500];
                while (!stop_) {
                    pollfd entry{fd_, POLLIN, 0};
                    if (::poll(&entry, 1, 50) > 0 && ::recv(fd_, packet, sizeof packet, 0) > 0) {
                        ++queries_;
                    }
                }
            });
        }
    }
    ~SilentNameServer() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool bound() const { return bound_; }
    int queries() const { return queries_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread reader_;
};

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

// The half of the test below that runs in a namespace of its own, where the resolver asks only the
// silent name server (its /etc/resolv.conf is the test's, its loopback the namespace's).
TEST(SilentNameServerProbe, InItsOwnNamespace) {
    if (qEnvironmentVariableIsEmpty("QV_SILENT_DNS_NAMESPACE")) {
        GTEST_SKIP() << "run by OutreachProbeTest in a namespace of its own";
    }
    SilentNameServer server;
    ASSERT_TRUE(server.bound());
    network_detect::Target target;
    target.host = QStringLiteral("outreach.qvprint.test");
    target.timeoutMs = 1500;
    target.pauseMs = 50;

    // The look-up counts against the probe's time-out.
    network_detect probe(target);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(probe.check_host(target.host));
    EXPECT_LT(clock.elapsed(), target.timeoutMs + 2000);
    EXPECT_GT(server.queries(), 0) << "the resolver did not ask the silent name server";

    // The quit does not wait for a look-up under way.
    auto running = std::make_unique<network_detect>(target);
    running->start_detect();
    const int before = server.queries();
    ASSERT_TRUE(waitFor([&] { return server.queries() > before; }, 10000));
    clock.restart();
    running.reset();
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(OutreachProbeTest, ANameServerThatNeverAnswersHoldsNeitherTheProbeNorTheQuit) {
    TemporaryFolder folder;
    const QString resolver = QString::fromStdString(folder.path()) + "/resolv.conf";
    {
        QFile file(resolver);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Long waits, as on a site whose name servers are out of reach.
        file.write("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QV_SILENT_DNS_NAMESPACE", "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A user, network and mount namespace: nothing leaves the machine, and the machine's resolver
    // configuration stays as it is.
    child.start("unshare", {"--user", "--map-root-user", "--net", "--mount", "sh", "-c",
                            "ip link set lo up && mount --bind \"$1\" /etc/resolv.conf && exec \"$2\" "
                            "--gtest_filter=SilentNameServerProbe.InItsOwnNamespace",
                            "sh", resolver, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitCode() != 0 && !output.contains("SilentNameServerProbe")) {
        GTEST_SKIP() << "no namespaces here: " << output.toStdString();
    }
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// The single-instance lock serves its newcomers from the agent's window thread: one that never
// speaks and one that speaks only after 5 s hold the window no longer than a moment, and the latter
// still gets its answer (at the program's own read time of 10 s).
TEST_F(QuitTest, SilentAndLateNewcomersAtTheLockHoldNeitherTheWindowNorTheirAnswers) {
    auto lock = std::make_unique<SocketServerLock>(QStringLiteral("quit-test"), QStringLiteral("agent"));
    lock->setPort(lockPort_);
    ASSERT_EQ(lock->tryLock(), 0);
    PrintAgentClient::Options agent = options();
    agent.instanceLock = std::move(lock);
    PrintAgentClient client(std::move(agent));
    const Heartbeat heartbeat;
    const LockNewcomers newcomers(lockPort_, "quit-test", 5000);
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&newcomers] {
        if (newcomers.done()) {
            QCoreApplication::quit();
        }
    });
    look.start(20);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(20000);
    QApplication::exec();
    ASSERT_TRUE(newcomers.done());
    EXPECT_EQ(newcomers.answer(), "quit-testagent");
    EXPECT_LT(heartbeat.longestGap(), 1000);
}

} // namespace
