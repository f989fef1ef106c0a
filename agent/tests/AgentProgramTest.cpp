// The agent program itself: its single-instance lock on the port that Setwright reads too, and the
// data folders it makes at start-up. Each test runs a copy of the program in a folder of its own,
// with its own config.json beside it.
#include "ClientTestSupport.h"
#include "SimulatorProcess.h"
#include "StartupSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AgentInstall {
public:
    explicit AgentInstall(const QString& configJson) {
        root_ = QString::fromStdString(folder_.path());
        QDir().mkpath(root_ + "/bin");
        QDir().mkpath(root_ + "/data");
        QFile::copy(QStringLiteral(QV_AGENT_PROGRAM), program());
        QFile config(root_ + "/data/config.json");
        if (config.open(QIODevice::WriteOnly)) {
            config.write(configJson.toUtf8());
        }
    }
    QString program() const { return root_ + "/bin/agent"; }
    QString root() const { return root_; }

    std::unique_ptr<QProcess> start() const {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // No CUPS to ask: discovery finds nothing.
        environment.insert("CUPS_SERVER", root_ + "/no-cupsd.sock");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program(), QStringList());
        return process;
    }

private:
    TemporaryFolder folder_;
    QString root_;
};

bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

TEST(AgentProgramTest, ASecondStartEndsAtOnceOnTheSharedLockPort) {
    const int port = freeLoopbackPort();
    // The outreach probe tries a closed loopback port, never the public host of an installation.
    int probePort = freeLoopbackPort();
    while (probePort == port) {
        probePort = freeLoopbackPort();
    }
    const QString json = QStringLiteral(R"({"excludePort": %1, "models": [],
        "reachabilityHost": "127.0.0.1", "reachabilityPort": %2})")
                             .arg(port)
                             .arg(probePort);
    // The port the agent locks is the one Setwright and the installer read from the same file.
    EXPECT_EQ(excludePortFromJson(json.toUtf8()), port);
    AgentInstall install(json);

    auto first = install.start();
    ASSERT_TRUE(first->waitForStarted(10000));
    bool locked = false;
    for (int i = 0; i < 100 && !locked && first->state() == QProcess::Running; ++i) {
        locked = listening(static_cast<quint16>(port));
        if (!locked) {
            QThread::msleep(100);
        }
    }
    ASSERT_TRUE(locked) << first->readAll().toStdString();
    // The settings database's folder is the data group's alone, whatever the umask.
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(install.root() + "/data/database").constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 02770u);

    auto second = install.start();
    const bool ended = second->waitForFinished(30000);
    if (!ended) {
        stop(*second);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("already running"));
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
    // The tray icon has its image before it is shown (Qt warns of one shown without).
    EXPECT_FALSE(first->readAll().contains("No Icon set"));
}

// A member of the program group may put anything at data/config.json: the agent reads none of it,
// names the file in its log and starts with its defaults at once.
TEST(AgentProgramTest, StartsAtOnceWhateverIsPlantedAtTheConfigFile) {
    struct Plant {
        const char* what;
        std::function<bool(const QByteArray&)> make;
    };
    const Plant plants[] = {
        {"a named pipe", [](const QByteArray& at) { return ::mkfifo(at.constData(), 0666) == 0; }},
        {"a link to /dev/zero",
         [](const QByteArray& at) { return ::symlink("/dev/zero", at.constData()) == 0; }},
        {"a sparse file of 1 GiB",
         [](const QByteArray& at) {
             QFile file(QFile::decodeName(at));
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30);
         }},
        {"another user's file",
         [](const QByteArray& at) {
             QFile file(QFile::decodeName(at));
             if (!file.open(QIODevice::WriteOnly) || file.write(R"({"models": []})") < 0) {
                 return false;
             }
             file.close();
             return ::chown(at.constData(), 65534, 65534) == 0;
         }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        if (std::string(plant.what) == "another user's file" && ::geteuid() != 0) {
            continue;
        }
        AgentInstall install{QString()};
        const QString config = install.root() + "/data/config.json";
        ASSERT_TRUE(QFile::remove(config));
        ASSERT_TRUE(plant.make(QFile::encodeName(config)));
        auto agent = install.start();
        ASSERT_TRUE(agent->waitForStarted(10000));
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (!output.contains("not read") && clock.elapsed() < 20000 &&
               agent->state() == QProcess::Running) {
            agent->waitForReadyRead(200);
            output += agent->readAll();
        }
        stop(*agent);
        output += agent->readAll();
        EXPECT_TRUE(output.contains("not read")) << output.toStdString();
        EXPECT_TRUE(output.contains("/data/config.json")) << output.toStdString();
    }
}

} // namespace
