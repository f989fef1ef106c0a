// The program's start-up: its data folder, and one running Setwright per user.

#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A copy of the program in a folder of its own, so that its data folder is the test's.
class InstalledCopy {
public:
    // The program goes into bin under the temporary root, which makes bin and the folder from
    // dataFolder() siblings.
    InstalledCopy() {
        QDir(root_.path()).mkpath(QStringLiteral("bin"));
        program_ = root_.path() + QStringLiteral("/bin/Setwright");
        EXPECT_TRUE(QFile::copy(QStringLiteral(SETWRIGHT_PATH), program_));
    }
    QString dataFolder() const { return root_.path() + QStringLiteral("/data"); }
    // Comes before start() in a test that waits on the port. With port 4000 the file holds
    // {"models": [], "excludePort": 4000}. A failed ASSERT here ends only this method, and the
    // calling test goes on.
    void writeConfig(int port) {
        QDir().mkpath(dataFolder());
        QFile config(dataFolder() + QStringLiteral("/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"models": [], "excludePort": %1})").arg(port).toUtf8());
    }
    // Started on the offscreen platform; stopped with the object.
    QProcess& start() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        // Standard output and error arrive as one stream, so readAll() finds a message on either.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program_, QStringList());
        EXPECT_TRUE(process->waitForStarted(10000));
        processes_.push_back(std::move(process));
        // The reference stays good after later starts: a growing vector moves the pointers, not
        // the processes they own.
        return *processes_.back();
    }
    // This body runs before the members are destroyed, so the processes are stopped while root_
    // still has its folder.
    ~InstalledCopy() {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

private:
    QTemporaryDir root_;
    QString program_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// One try of at most 200 ms; the caller repeats it through qWaitFor until its own limit.
bool listens(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

TEST(SetwrightStartupTest, ASecondStartForTheSameUserEndsAtOnceWithoutAWindow) {
    InstalledCopy copy;
    const int port = freeLoopbackPort();
    copy.writeConfig(port);
    QProcess& first = copy.start();
    // The second start has to meet a first one that already listens; without this wait the two
    // would race.
    ASSERT_TRUE(QTest::qWaitFor([port] { return listens(port); }, 15000)) << first.readAll().toStdString();

    QProcess& second = copy.start();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAll().contains("already running"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST(SetwrightStartupTest, TheDataFolderIsMadeBesideTheProgramFolder) {
    InstalledCopy copy;
    // writeConfig() is not called here, so a folder found later was made by the running program.
    ASSERT_FALSE(QDir(copy.dataFolder()).exists());
    QProcess& program = copy.start();
    EXPECT_TRUE(QTest::qWaitFor([&copy] { return QDir(copy.dataFolder()).exists(); }, 15000))
        << program.readAll().toStdString();
}

} // namespace
