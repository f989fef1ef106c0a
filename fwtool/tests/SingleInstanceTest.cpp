// Quintrel runs once: a second copy started meanwhile ends at once with 0 and shows nothing. Its
// folder holds what it loads beside itself.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(SingleInstanceTest, ASecondCopyExitsWithZero) {
    QTemporaryDir temp; // the lock file's folder, away from other runs
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temp.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("QUINTREL_USB_STANDIN");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QUINTREL_PATH, QStringList());
    ASSERT_TRUE(first.waitForStarted());
    const QString lockFile = QDir(temp.path()).filePath("kelvadrin_Quintrel.lock");
    for (int i = 0; i < 1000 && !QFileInfo::exists(lockFile); ++i) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QUINTREL_PATH, QStringList());
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("已运行中"));

    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished(5000);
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
