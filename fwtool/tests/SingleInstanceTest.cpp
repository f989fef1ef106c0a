// Quintrel runs once per computer: a start that cannot take the lock says why in a message box, a
// temporary folder that cannot be used is not taken for another copy, the folders of killed runs go
// at the next start, and SIGTERM and SIGHUP end the tool as quitting does. The real program runs as
// a child process on the offscreen platform. Its folder holds what it loads beside itself.
#include "ClientTestSupport.h"

#include "ToolConfig.h"
#include "ToolStartup.h"

#include "widgets/MessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

QString userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) {
            return true;
        }
        QThread::msleep(10);
    }
    return condition();
}

void setTemporaryFolder(const QByteArray& path) {
    if (path.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", path);
    }
}

// TMPDIR for one scope, the previous value put back after it.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const QByteArray& path) : previous_(qgetenv("TMPDIR")) {
        setTemporaryFolder(path);
    }
    ~ScopedTemporaryFolder() { setTemporaryFolder(previous_); }

private:
    QByteArray previous_;
};

// The real program with its temporary folder, on the offscreen platform and without a printer.
class QuintrelProcess {
public:
    explicit QuintrelProcess(const QString& temporaryFolder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporaryFolder);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("QUINTREL_USB_STANDIN");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~QuintrelProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start() {
        process.start(QUINTREL_PATH, QStringList());
        return process.waitForStarted();
    }
    // Everything it wrote to its log so far.
    QString log() {
        output_ += QString::fromUtf8(process.readAll());
        return output_;
    }
    bool waitForLog(const QString& part) {
        for (int i = 0; i < 200 && !log().contains(part); ++i) {
            process.waitForReadyRead(100);
        }
        return log().contains(part);
    }
    // Asks the program to end with the signal and waits: true when it ended by returning from main.
    bool endWith(int signal) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit;
    }

    QProcess process;

private:
    QString output_;
};

// A copy of the program that holds the lock in its own temporary folder.
class RunningCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        ASSERT_TRUE(first_.start());
        ASSERT_TRUE(waitFor([this] { return QFileInfo::exists(lockFile()); }));
    }
    QString lockFile() const { return instanceLockPath(temp_.path()); }

    QTemporaryDir temp_;
    QuintrelProcess first_{temp_.path()};
};

TEST_F(RunningCopyTest, ASecondCopyTellsWhichCopyRunsAndEndsWithZero) {
    QuintrelProcess second(temp_.path());
    ASSERT_TRUE(second.start());
    const QString pid = QString::number(first_.process.processId());
    // It waits for the box to be answered rather than vanishing without a word.
    ASSERT_TRUE(second.waitForLog("固件维护工具已在运行")) << second.log().toStdString();
    EXPECT_TRUE(second.log().contains("已运行中"));
    EXPECT_TRUE(second.log().contains(pid));
    EXPECT_EQ(second.process.state(), QProcess::Running);
    ASSERT_TRUE(second.endWith(SIGTERM));
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(lockFile()));
    EXPECT_EQ(first_.process.state(), QProcess::Running);
}

// In this process, with the boxes answered through the seam: what the box says of the holder.
TEST_F(RunningCopyTest, TheBoxNamesTheHoldersProcessUserAndHost) {
    struct Row {
        const char* name;
        bool asRootOnly;
        uid_t owner;
    };
    const Row rows[] = {
        {"this user's copy", false, ::geteuid()},
        // Held by another process and owned by another user.
        {"another user's copy", true, kOtherUser},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.asRootOnly && ::geteuid() != 0) {
            continue;
        }
        ASSERT_EQ(::chown(QFile::encodeName(lockFile()).constData(), row.owner, static_cast<gid_t>(-1)), 0);
        QList<qv::MessageBoxRequest> boxes;
        qv::ScopedMessageBoxHandler answer([&boxes](const qv::MessageBoxRequest& request) {
            boxes.append(request);
            return 0;
        });
        std::unique_ptr<QLockFile> lock;
        EXPECT_EQ(takeInstanceLock(temp_.path(), QString(), 100, lock), InstanceLock::AnotherCopyRuns);
        EXPECT_EQ(lock, nullptr);
        ASSERT_EQ(boxes.size(), 1);
        const QString text = boxes.first().text;
        EXPECT_TRUE(text.contains("固件维护工具已在运行")) << text.toStdString();
        EXPECT_TRUE(text.contains("进程：" + QString::number(first_.process.processId())))
            << text.toStdString();
        EXPECT_TRUE(text.contains("用户：" + userName(row.owner))) << text.toStdString();
        EXPECT_TRUE(text.contains("主机：" + QSysInfo::machineHostName())) << text.toStdString();
        EXPECT_FALSE(Qt::mightBeRichText(text));
    }
}

// Lock files that no running copy holds, written as QLockFile writes them.
QByteArray lockFileContents(qint64 pid) {
    QTemporaryDir folder;
    QLockFile model(folder.filePath("model.lock"));
    model.tryLock(0);
    QFile file(folder.filePath("model.lock"));
    file.open(QIODevice::ReadOnly);
    QByteArray contents = file.readAll();
    model.unlock();
    return QByteArray::number(pid) + contents.mid(contents.indexOf('\n'));
}

qint64 endedProcess() {
    QProcess process;
    process.start("true", QStringList());
    process.waitForStarted();
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

TEST(InstanceLockTest, AStaleLockOfThisUsersIsTakenOverWithoutABox) {
    QTemporaryDir temp;
    QFile stale(instanceLockPath(temp.path()));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(lockFileContents(endedProcess()));
    stale.close();
    int boxes = 0;
    qv::ScopedMessageBoxHandler answer([&boxes](const qv::MessageBoxRequest&) { return ++boxes, 0; });
    std::unique_ptr<QLockFile> lock;
    EXPECT_EQ(takeInstanceLock(temp.path(), QString(), 100, lock), InstanceLock::Held);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(boxes, 0);
}

TEST(InstanceLockTest, ALockFileThatCannotBeMadeIsNamedNotTakenForAnotherCopy) {
    QTemporaryDir temp;
    // A lock file of no running copy that cannot be taken over: another user's, or no lock at all.
    const QString foreign = instanceLockPath(temp.path());
    QFile file(foreign);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), kOtherUser, static_cast<gid_t>(-1)), 0);
    }
    const QString missing = temp.filePath("gone/<b>bold</b>");
    struct Row {
        const char* name;
        QString folder;
        QString named;
    };
    const Row rows[] = {
        {"a lock file of no running copy", temp.path(), foreign},
        // Nothing can be made in /proc, not even by root.
        {"a folder where no file can be made", "/proc", "/proc/kelvadrin_Quintrel.lock"},
        {"no usable temporary folder", QString(), missing},
    };
    ScopedTemporaryFolder temporary(QFile::encodeName(missing));
    QString unusable;
    EXPECT_TRUE(decideTempFolder(unusable).isEmpty());
    EXPECT_EQ(unusable, missing);
    // Qt's runtime folder goes to its default meanwhile, not to the root.
    EXPECT_EQ(QDir::tempPath(), "/tmp");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<qv::MessageBoxRequest> boxes;
        qv::ScopedMessageBoxHandler answer([&boxes](const qv::MessageBoxRequest& request) {
            boxes.append(request);
            return 0;
        });
        LogCapture log;
        std::unique_ptr<QLockFile> lock;
        EXPECT_EQ(takeInstanceLock(row.folder, unusable, 100, lock), InstanceLock::CannotBeMade);
        EXPECT_EQ(lock, nullptr);
        ASSERT_EQ(boxes.size(), 1);
        const QString text = boxes.first().text;
        EXPECT_EQ(boxes.first().icon, QMessageBox::Warning);
        EXPECT_TRUE(text.startsWith("无法创建锁文件")) << text.toStdString();
        EXPECT_TRUE(text.contains(row.named)) << text.toStdString();
        EXPECT_FALSE(Qt::mightBeRichText(text));
        EXPECT_EQ(log.count({"已运行中"}), 0);
        EXPECT_EQ(log.count({"无法创建锁文件"}), 1);
    }
}

// Another user's copy that ended by a signal left its lock in the shared folder, where this user
// may not remove it: the start says so, rather than claim that a copy runs. Root may remove any
// file there, so this user is nobody, and the test needs root to start the program as nobody.
TEST(InstanceLockTest, AnotherUsersStaleLockIsNamedNotTakenForAnotherCopy) {
    const QStringList asOtherUser = {"--reuid=" + QString::number(kOtherUser),
                                     "--regid=" + QString::number(kOtherUser), "--clear-groups"};
    if (::geteuid() != 0 ||
        QProcess::execute("setpriv", asOtherUser + QStringList{"test", "-x", QUINTREL_PATH}) != 0) {
        GTEST_SKIP() << "needs root, setpriv, and a program that another user may run";
    }
    QTemporaryDir shared("/tmp/quintrel-shared-XXXXXX");
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    QFile stale(instanceLockPath(shared.path()));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(lockFileContents(endedProcess()));
    stale.close();

    QuintrelProcess quintrel(shared.path());
    quintrel.process.setProgram("setpriv");
    quintrel.process.setArguments(asOtherUser + QStringList{QUINTREL_PATH});
    quintrel.process.start();
    ASSERT_TRUE(quintrel.process.waitForStarted());
    ASSERT_TRUE(quintrel.waitForLog("无法创建锁文件")) << quintrel.log().toStdString();
    EXPECT_TRUE(quintrel.log().contains("所有者：" + userName(::geteuid())));
    EXPECT_FALSE(quintrel.log().contains("已运行中"));
    ASSERT_TRUE(quintrel.endWith(SIGTERM));
    EXPECT_EQ(quintrel.process.exitCode(), 1);
    EXPECT_TRUE(stale.exists());
}

TEST(InstanceLockTest, OnlyAnAbsoluteExistingFolderServesAsTemporaryFolder) {
    QTemporaryDir temp;
    QFile file(temp.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    struct Row {
        const char* name;
        QByteArray tmpdir;
        QString folder;
    };
    const Row rows[] = {
        {"unset", QByteArray(), "/tmp"},
        {"empty", "", "/tmp"},
        {"a folder", QFile::encodeName(temp.path()), temp.path()},
        {"missing", QFile::encodeName(temp.filePath("missing")), QString()},
        {"relative, and missing here", "tmp", QString()},
        {"a file", QFile::encodeName(file.fileName()), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedTemporaryFolder temporary(row.tmpdir);
        EXPECT_EQ(toolTempFolder(), row.folder);
        EXPECT_EQ(saveConfigPath().isEmpty(), row.folder.isEmpty());
    }
}

TEST(InstanceLockTest, AnUnusableTemporaryFolderStopsTheProgramWithAMessage) {
    // Where Qt makes its runtime folder when the temporary folder is missing (root alone may).
    const QString atTheRoot = "/runtime-" + userName(::geteuid());
    const bool wasThere = QFileInfo::exists(atTheRoot);
    QTemporaryDir work;
    const QString missing = work.filePath("missing");
    QuintrelProcess quintrel(missing);
    quintrel.process.setWorkingDirectory(work.path());
    // Without a session's runtime folder, as the test runner's own would hide where Qt goes.
    QProcessEnvironment environment = quintrel.process.processEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    quintrel.process.setProcessEnvironment(environment);
    ASSERT_TRUE(quintrel.start());
    ASSERT_TRUE(quintrel.waitForLog("无法创建锁文件")) << quintrel.log().toStdString();
    EXPECT_TRUE(quintrel.log().contains(missing));
    ASSERT_TRUE(quintrel.endWith(SIGTERM));
    EXPECT_EQ(quintrel.process.exitCode(), 1);
    EXPECT_FALSE(quintrel.log().contains("已运行中"));
    // Nothing landed in the working folder instead.
    EXPECT_TRUE(
        QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    if (!wasThere) {
        EXPECT_FALSE(QFileInfo::exists(atTheRoot));
    }
}

// Folders left in the temporary folder by killed runs: this user's own go, nothing else.
class LeftoverCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid() && outside_.isValid());
        ASSERT_TRUE(QDir(folder("printtooltemp-aB3xYz")).mkpath("package/deep/deeper"));
        writeFile(folder("printtooltemp-aB3xYz/package/deep/deeper/fw.tar.gz"));
        writeFile(outside_.filePath("kept"));
        // A link inside is removed as a link.
        ASSERT_TRUE(QFile::link(outside_.filePath("kept"), folder("printtooltemp-aB3xYz/package/link")));
        ASSERT_TRUE(QFile::link(outside_.path(), folder("printtooltemp-link")));
        writeFile(folder("printtooltemp-file"));
        ASSERT_TRUE(QDir(folder("printtooltempNoDash")).mkpath("."));
        if (::geteuid() == 0) {
            ASSERT_TRUE(QDir(folder("printtooltemp-other")).mkpath("."));
            writeFile(folder("printtooltemp-other/theirs"));
            for (const char* path : {"printtooltemp-other", "printtooltemp-other/theirs"}) {
                ASSERT_EQ(::chown(QFile::encodeName(folder(path)).constData(), kOtherUser, kOtherUser), 0);
            }
        }
    }
    QString folder(const QString& name) const { return temp_.filePath(name); }
    static void writeFile(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    void expectOnlyOwnCopiesGone() const {
        EXPECT_FALSE(QFileInfo::exists(folder("printtooltemp-aB3xYz")));
        EXPECT_TRUE(QFileInfo(folder("printtooltemp-link")).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(outside_.filePath("kept")));
        EXPECT_TRUE(QFileInfo::exists(folder("printtooltemp-file")));
        EXPECT_TRUE(QFileInfo::exists(folder("printtooltempNoDash")));
        if (::geteuid() == 0) {
            EXPECT_TRUE(QFileInfo::exists(folder("printtooltemp-other/theirs")));
        }
    }

    QTemporaryDir temp_;
    QTemporaryDir outside_;
};

TEST_F(LeftoverCopiesTest, OnlyThisUsersOwnFoldersAreRemoved) {
    removeLeftoverCopies(temp_.path());
    expectOnlyOwnCopiesGone();
}

TEST_F(LeftoverCopiesTest, TheProgramRemovesThemAtStart) {
    QuintrelProcess quintrel(temp_.path());
    ASSERT_TRUE(quintrel.start());
    ASSERT_TRUE(waitFor([this] { return !QFileInfo::exists(folder("printtooltemp-aB3xYz")); }))
        << quintrel.log().toStdString();
    expectOnlyOwnCopiesGone();
    EXPECT_TRUE(quintrel.endWith(SIGTERM));
}

// A copy of the program holding the lock; the lock file is removed only when main returns.
TEST_F(RunningCopyTest, SigtermAndSighupEndTheProgramThroughItsNormalQuit) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        if (first_.process.state() == QProcess::NotRunning) {
            ASSERT_TRUE(first_.start());
            ASSERT_TRUE(waitFor([this] { return QFileInfo::exists(lockFile()); }));
        }
        // The window is up and its event loop runs.
        QThread::msleep(300);
        ASSERT_TRUE(first_.endWith(signal)) << first_.log().toStdString();
        EXPECT_EQ(first_.process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(lockFile()));
    }
}

// The program loads the application font beside itself, as Setwright and the agent do.
TEST(ProgramFolderTest, TheApplicationFontLiesBesideTheProgram) {
    if (!QFileInfo::exists(QV_APP_FONT)) {
        GTEST_SKIP() << "no " << QV_APP_FONT << " on this computer";
    }
    const QFileInfo font(QFileInfo(QUINTREL_PATH).dir(), "wqy-zenhei.ttf");
    ASSERT_TRUE(font.isFile());
    EXPECT_EQ(font.size(), QFileInfo(QV_APP_FONT).size());
}

} // namespace
