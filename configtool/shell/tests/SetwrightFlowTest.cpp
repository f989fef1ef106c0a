// Setwright's login flows against printer-sim: the windows each account reaches, the password
// change a printer demands, and the ways back to the login dialog.

#include "SetwrightTestSupport.h"

#include "ChangePwdDialog.h"
#include "Connector.h"
#include "FacadeCall.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "QIPLineEdit.h"
#include "SafeConnector.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SharedSettings.h"
#include "StartupSettings.h"
#include "SystemFacade.h"
#include "UserClient.h"
#include "cManage.h"
#include "logs/LogViews.h"
#include "secadmWidget.h"
#include "widgets/tests/MarkupTexts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SetwrightFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = SetwrightApp::instance();
        ASSERT_NE(app_, nullptr);
        // What an earlier test left queued (its login's return, which reloads the login form) runs
        // before this one fills the form.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        app_->setLockTimerInterval(600000);
        QDir().mkpath(dataFolderPath());
        QFile::remove(LoginDialog::printerIpFilePath());
    }

    void TearDown() override {
        // Every test starts from the login dialog with no link left.
        closeSession(*app_);
        app_->loginContext()->setHost(QString());
    }

    bool loginShownAgain() {
        return waitFor([this] { return loginDialogShown(*app_); });
    }

    SetwrightApp* app_ = nullptr;
};

TEST_F(SetwrightFlowTest, AnAdministratorReachesTheMainWindowWithTheIdentifierDigest) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("root")));
    ASSERT_TRUE(mainWindowShown(*app_));
    EXPECT_FALSE(loginDialogShown(*app_));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    EXPECT_FALSE(app_->loginContext()->token().isEmpty());
    EXPECT_TRUE(app_->isLockTimerActive());

    ASSERT_NO_FATAL_FAILURE(expectOneLogin(printer, "root"));
    // The time page is current and loads the printer's clock.
    EXPECT_TRUE(printerTimeShown(*app_));
    // The address leads the history.
    QFile history(LoginDialog::printerIpFilePath());
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(history.readLine()).trimmed(), printer.address());
}

TEST_F(SetwrightFlowTest, AuditAccountsReachTheAuditWindowWithTheDeviceIdentifier) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    for (const QString& account : {QStringLiteral("secadm"), QStringLiteral("auditadm")}) {
        SCOPED_TRACE(account.toStdString());
        pressLogin(openNetworkLogin(*app_, printer.address(), account));
        ASSERT_TRUE(auditWindowShown(*app_));
        secadmWidget* window = app_->auditWindowWidget();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("配置管理 - ") + printer.address());
        EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("label_2"))->toolTip().startsWith("MFG:"));
        EXPECT_TRUE(app_->configurationWindow() == nullptr || !app_->configurationWindow()->isVisible());
        window->hide();
    }
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
}

// printer-sim answers with a model that looks like markup: every window shows the printer's texts as
// they stand, with no heading, image or link made of them.
TEST_F(SetwrightFlowTest, ThePrintersTextsShowAsTheyStand) {
    for (const QString& model : markupLikeTexts()) {
        SCOPED_TRACE(model.toStdString());
        QString quoted = model;
        quoted.replace('"', QStringLiteral("\\\""));
        SimulatedPrinter printer({}, R"({"state": {"deviceInfo": {"model": ")" + quoted.toStdString() +
                                         R"("}}})");
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("secadm")));
        ASSERT_TRUE(auditWindowShown(*app_));
        auto* deviceId = app_->auditWindowWidget()->findChild<QLabel*>(QStringLiteral("label_2"));
        EXPECT_EQ(deviceId->textFormat(), Qt::PlainText);
        EXPECT_TRUE(deviceId->text().startsWith(QStringLiteral("MFG:Ozmira;MDL:")))
            << deviceId->text().toStdString();
        // The tool tip holds the whole identifier.
        EXPECT_TRUE(shownByAutoText(deviceId->toolTip()).startsWith("MFG:Ozmira;MDL:" + model + ";"))
            << deviceId->toolTip().toStdString();
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
        closeSession(*app_);
    }
    // The printer's clock on the main window, and the account name the password dialog echoes.
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    cManage* window = logInToMainWindow(*app_, printer);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("label_time"))->textFormat(), Qt::PlainText);
    ChangePwdDialog password;
    EXPECT_EQ(password.findChild<QLabel*>(QStringLiteral("label_account"))->textFormat(), Qt::PlainText);
}

TEST_F(SetwrightFlowTest, AFirstLoginChangesThePasswordAndReturnsToTheLogin) {
    for (const char* state : {"first", "expired"}) {
        SCOPED_TRACE(state);
        SimulatedPrinter printer(SimulatedPrinter::builtInAccounts("root", state));
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("root")));
        ASSERT_TRUE(
            waitFor([this] { return app_->passwordWindow() && app_->passwordWindow()->isVisible(); }));
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, std::string(state) == "first"
                                             ? QStringLiteral("登录成功！请立即修改密码！")
                                             : QStringLiteral("登录成功！密码过期，请立即修改密码！"));
        EXPECT_TRUE(app_->configurationWindow() == nullptr || !app_->configurationWindow()->isVisible());

        ChangePwdDialog* dialog = app_->passwordWindow();
        const QString identifier = SharedSettings::instance().accountIdentifier(QStringLiteral("root"));
        dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(identifier);
        dialog->findChild<QLineEdit*>(QStringLiteral("newPwdEdit"))->setText(QStringLiteral("Abcdefg1"));
        dialog->findChild<QLineEdit*>(QStringLiteral("confirmPwdEdit"))->setText(QStringLiteral("Abcdefg1"));
        int logouts = 0;
        const QMetaObject::Connection counted =
            QObject::connect(app_, &SetwrightApp::logout, [&logouts] { ++logouts; });
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")), Qt::LeftButton);
        ASSERT_TRUE(loginShownAgain());
        QObject::disconnect(counted);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(boxes.texts().last(), QStringLiteral("操作成功！"));
        // The change ended the login once: the dialog's close that the end made ends nothing more.
        EXPECT_EQ(logouts, 1);

        // The printer took the digest of the new password.
        auto link =
            std::make_shared<SafeConnector>(std::make_shared<SocketConnector>(printer.address(), 9202),
                                            SharedSettings::instance().builtInKeyText());
        UserClient user(link);
        qv::rpc::model::LoginArgs args;
        args.__set_account("root");
        args.__set_password(passwordDigest(QStringLiteral("Abcdefg1")).toStdString());
        qv::rpc::model::LoginResponse response;
        ASSERT_EQ(user.login(args, response), 0);
        EXPECT_EQ(response.resultCode, 0);
        app_->loginContext()->clearConnectors();
    }
}

TEST_F(SetwrightFlowTest, EscapeInThePasswordDialogReturnsToTheLogin) {
    SimulatedPrinter printer(SimulatedPrinter::builtInAccounts("root", "first"));
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("root")));
    ASSERT_TRUE(waitFor([this] { return app_->passwordWindow() && app_->passwordWindow()->isVisible(); }));
    QTest::keyClick(app_->passwordWindow(), Qt::Key_Escape);
    EXPECT_FALSE(app_->passwordWindow()->isVisible());
    EXPECT_TRUE(loginShownAgain());
}

TEST_F(SetwrightFlowTest, AnInvalidTokenEndsTheLoginAndDropsTheLink) {
    SimulatedPrinter printer({}, R"({"faults": [{"method": "getTime", "action": "result", "code": 10007}]})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("root")));
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("无效登录！")});
    ASSERT_TRUE(loginShownAgain());
    EXPECT_FALSE(app_->configurationWindow()->isVisible());
    EXPECT_TRUE(app_->loginContext()->connectorKeys().isEmpty());
    EXPECT_FALSE(app_->isLockTimerActive());
}

TEST_F(SetwrightFlowTest, TheIdleLockReturnsToTheLoginAndClosesTheLinks) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("root")));
    ASSERT_TRUE(mainWindowShown(*app_));
    ASSERT_TRUE(printerTimeShown(*app_));
    ASSERT_FALSE(app_->loginContext()->connectorKeys().isEmpty());
    app_->setLockTimerInterval(200);
    app_->startLockTimer();
    ASSERT_TRUE(loginShownAgain());
    EXPECT_FALSE(app_->configurationWindow()->isVisible());
    EXPECT_TRUE(app_->loginContext()->connectorKeys().isEmpty());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
}

TEST_F(SetwrightFlowTest, RefusedLoginsSayWhy) {
    SimulatedPrinter printer({}, R"({"faults": [{"method": "login", "action": "close", "after": 1}]})");
    ASSERT_TRUE(printer.running());
    std::vector<SimulatedAccount> stranger{{"root", "99999999-0000-4000-8000-000000000001", "normal"}};
    SimulatedPrinter wrongIdentifier(stranger);
    ASSERT_TRUE(wrongIdentifier.running());
    struct Case {
        QString address;
        QString account;
        QString text;
    };
    const Case cases[] = {
        {QStringLiteral("10.1.2"), QStringLiteral("root"), QStringLiteral("打印机IP地址格式错误！")},
        {printer.address(), QString(), QStringLiteral("用户名不允许为空！")},
        {printer.address(), QStringLiteral("defaultUser"), QStringLiteral("拒绝访问")},
        {wrongIdentifier.address(), QStringLiteral("root"), QStringLiteral("密码错误！请重新输入密码！")},
        {printer.address(), QStringLiteral("nobody"), QStringLiteral("登录失败，账号不存在")},
        // The printer drops the link instead of answering the login.
        {printer.address(), QStringLiteral("root"), QStringLiteral("请检查您的网络连接！")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text.toStdString());
        BoxRecorder boxes;
        LoginDialog* dialog = openNetworkLogin(*app_, entry.address, entry.account);
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login"));
        pressLogin(dialog);
        ASSERT_TRUE(waitFor([&boxes, button] { return !boxes.boxes().empty() && button->isEnabled(); }));
        EXPECT_EQ(boxes.texts().last(), entry.text);
        EXPECT_EQ(boxes.boxes().back().title, QStringLiteral("登录"));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(app_->configurationWindow() == nullptr || !app_->configurationWindow()->isVisible());
    }
}

} // namespace

namespace {

TEST_F(SetwrightFlowTest, TheAddressHistoryKeepsTenValidAddressesMostRecentFirst) {
    QFile file(LoginDialog::printerIpFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A leading zero is no address here, as nowhere else in the program.
    file.write("  127.0.0.1  \n127.0.0.1\n300.1.1.1\n127.0.1\n\n127.0.0.020\n");
    for (int i = 2; i <= 12; ++i) {
        file.write(QStringLiteral("127.0.0.%1\n").arg(i).toLatin1());
    }
    file.close();
    LoginDialog* dialog = openNetworkLogin(*app_, QStringLiteral("127.0.0.1"), QStringLiteral("root"));
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"));
    ASSERT_EQ(combo->count(), 10);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(combo->itemText(9), QStringLiteral("127.0.0.10"));
    dialog->addPrinterIP(QStringLiteral("127.0.0.5"));
    dialog->addPrinterIP(QStringLiteral("127.0.0.77"));
    dialog->savePrinterIP();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"127.0.0.77", "127.0.0.5", "127.0.0.1"}));

    for (const char* text : {"1.2.3.4", "255.255.255.255", "0.0.0.0"}) {
        EXPECT_EQ(LoginDialog::validateIp(text), 10000) << text;
    }
    for (const char* text : {"1.2.3", "256.1.1.1", "1.2.3.4.5", "...", "a.b.c.d", " 1.2.3.4", "01.02.03.004",
                             "+1.2.3.4", "\xEF\xBC\x91.2.3.4"}) {
        EXPECT_EQ(LoginDialog::validateIp(QString::fromUtf8(text)), -10000) << text;
    }
}

// The history belongs to every administrator of the computer. A dialog closed without a login writes
// nothing (it once left an empty root-owned file that no later user could write); a save replaces
// the file with one of the data folder's group, 0660, and a save that fails is logged.
TEST_F(SetwrightFlowTest, TheAddressHistoryIsWrittenByLoginsForTheWholeDataGroup) {
    const QString path = LoginDialog::printerIpFilePath();
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat before {};
    ASSERT_EQ(::stat(folder.constData(), &before), 0);
    {
        LoginDialog dialog;
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_FALSE(QFile::exists(path));

    // The installed data folder: 2775 in the desktop users' group.
    const gid_t group = geteuid() == 0 ? 4242 : getgid();
    ASSERT_EQ(::chown(folder.constData(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(folder.constData(), 02775), 0);
    // What an earlier save left: the saver's own file, 0644.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("10.0.0.9\n");
    old.close();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), static_cast<uid_t>(-1), getgid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    struct stat oldFile {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &oldFile), 0);

    QStringList logged;
    {
        LoginDialog dialog;
        dialog.loadPrinterIP();
        dialog.addPrinterIP(QStringLiteral("10.0.0.5"));
        dialog.savePrinterIP();
        struct stat saved {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &saved), 0);
        EXPECT_EQ(saved.st_mode & 07777, 0660u);
        EXPECT_EQ(saved.st_gid, group);
        EXPECT_NE(saved.st_ino, oldFile.st_ino);
        QFile history(path);
        ASSERT_TRUE(history.open(QIODevice::ReadOnly));
        EXPECT_EQ(history.readAll(), QByteArray("10.0.0.5\n10.0.0.9\n"));
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"PrinterIP.txt.*"}, QDir::Files).size(), 0);

        // The name taken by a folder: nothing saved, and the log says so.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkdir(path));
        static QStringList* messages = nullptr;
        messages = &logged;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages->append(text); });
        dialog.savePrinterIP();
        qInstallMessageHandler(previous);
        messages = nullptr;
        ASSERT_TRUE(QDir().rmdir(path));
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"PrinterIP.txt.*"}, QDir::Files).size(), 0);
    EXPECT_TRUE(logged.filter(QStringLiteral("address history not saved")).size() == 1)
        << logged.join('|').toStdString();
    ::chown(folder.constData(), static_cast<uid_t>(-1), before.st_gid);
    ::chmod(folder.constData(), before.st_mode & 07777);
}

// Any member of the data folder's group can put something else at the history's name. Whatever
// stands there, the login dialog opens at once without it, and the log names the file.
TEST_F(SetwrightFlowTest, APlantedHistoryIsRefusedAndTheDialogOpensAtOnce) {
    const QString path = LoginDialog::printerIpFilePath();
    const QByteArray name = QFile::encodeName(path);
    struct Case {
        const char* what;
        std::function<bool()> plant;
    };
    const Case cases[] = {
        {"a named pipe", [&name] { return ::mkfifo(name.constData(), 0660) == 0; }},
        {"a link to /dev/zero", [&name] { return ::symlink("/dev/zero", name.constData()) == 0; }},
        {"a file of 200 MB",
         [&path] {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("10.9.9.9\n") == 9 &&
                    file.resize(200 * 1024 * 1024);
         }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        QFile::remove(path);
        ASSERT_TRUE(entry.plant());
        // A reader waiting on the pipe is let go after a while, so that the test ends either way.
        std::atomic<bool> opened{false};
        std::thread letGo([&opened, &name] {
            for (int i = 0; i < 100 && !opened; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        });
        static QStringList* messages = nullptr;
        QStringList logged;
        messages = &logged;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages->append(text); });
        QElapsedTimer clock;
        clock.start();
        LoginDialog* dialog = showLoginDialog(*app_);
        const qint64 took = clock.elapsed();
        qInstallMessageHandler(previous);
        messages = nullptr;
        opened = true;
        letGo.join();
        EXPECT_LT(took, 4000);
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"));
        EXPECT_LT(combo->findText(QStringLiteral("10.9.9.9")), 0);
        EXPECT_FALSE(logged.filter(path).isEmpty()) << logged.join('|').toStdString();
        QFile::remove(path);
    }
}

TEST_F(SetwrightFlowTest, UsbModeWithoutAPrinterKeepsTheLoginButtonOff) {
    LoginDialog* dialog = openNetworkLogin(*app_, QStringLiteral("10.0.0.1"), QStringLiteral("root"));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login"));
    dialog->findChild<QRadioButton*>(QStringLiteral("radioBtn_usb"))->setChecked(true);
    EXPECT_EQ(app_->loginContext()->connectMode(), LoginContext::kUsbMode);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(dialog->findChild<QComboBox*>(QStringLiteral("comboBox_usb"))->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"))->isVisibleTo(dialog));
    dialog->findChild<QRadioButton*>(QStringLiteral("radioBtn_net"))->setChecked(true);
    EXPECT_EQ(app_->loginContext()->connectMode(), LoginContext::kNetworkMode);
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(SetwrightFlowTest, ASystemFacadePausesTheIdleLockForItsWholeLife) {
    // The idle lock counts for a login that lasts, whatever an earlier test ended.
    app_->beginSession();
    app_->startLockTimer();
    {
        SystemFacade system(app_->loginContext());
        EXPECT_FALSE(app_->isLockTimerActive());
    }
    EXPECT_TRUE(app_->isLockTimerActive());
    {
        // A guard restarts it on every way out, also when the caller leaves early.
        IdleLockPause pause;
        EXPECT_FALSE(app_->isLockTimerActive());
    }
    EXPECT_TRUE(app_->isLockTimerActive());
    EXPECT_EQ(app_->lockTimerInterval(), 600000);
    // Once the login has ended, what was paused for it starts no count, and a second end is none.
    QSignalSpy logouts(app_, &SetwrightApp::logout);
    // Hidden, so that the login dialog shown below is the login's return.
    if (app_->loginWindow() != nullptr) {
        app_->loginWindow()->hide();
    }
    {
        IdleLockPause pause;
        app_->endLogin();
        app_->endLogin();
    }
    EXPECT_FALSE(app_->isLockTimerActive());
    EXPECT_EQ(logouts.count(), 1);
    ASSERT_TRUE(loginShownAgain());
}

// Work left for the printer while an action holds it (a close's check, a page's load) runs once the
// action has returned to the event loop, and only while the login it was left for lasts; what is
// left for no login (the login dialog's own box) runs either way.
TEST_F(SetwrightFlowTest, WorkLeftForALoginRunsOnlyWhileThatLoginLasts) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    // The login goes past the login dialog, as one through it does.
    if (app_->loginWindow() != nullptr) {
        app_->loginWindow()->hide();
    }
    const QSharedPointer<LoginContext> context = app_->loginContext();
    ASSERT_EQ(logInAsRoot(printer, context), 0);
    ASSERT_TRUE(app_->loginLasts());
    std::vector<std::string> ran;
    const auto leave = [this, &ran](const char* name, qv::WorkFor owner) {
        qv::whenPrinterFree(
            app_, [&ran, name] { ran.emplace_back(name); }, owner);
    };
    // One action with a call to the printer, and what is given before it ends.
    const auto withinAnAction = [&](const std::function<void()>& meanwhile) {
        bool acted = false;
        QTimer::singleShot(0, app_, [&] {
            const qv::PrinterAction action;
            SystemFacade(context).getVersion();
            meanwhile();
            acted = true;
        });
        EXPECT_TRUE(waitFor([&] { return acted; }));
    };
    using Ran = std::vector<std::string>;

    // The login lasts: its work runs after the action, in the order left.
    withinAnAction([&] {
        leave("the login's", qv::WorkFor::TheLogin);
        leave("no login's", qv::WorkFor::NoLogin);
    });
    EXPECT_TRUE(waitFor([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (Ran{"the login's", "no login's"}));

    // The login ends within the action (its call unanswered, the idle lock): its work is dropped
    // once its turn comes.
    ran.clear();
    withinAnAction([&] {
        leave("the login's", qv::WorkFor::TheLogin);
        leave("no login's", qv::WorkFor::NoLogin);
        app_->endLogin();
    });
    EXPECT_TRUE(waitFor([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, (Ran{"no login's"}));
    ASSERT_TRUE(loginShownAgain());

    // Left once the login has ended, with the printer free: the same, at once.
    ran.clear();
    ASSERT_FALSE(qv::printerCallPending());
    leave("the login's", qv::WorkFor::TheLogin);
    leave("no login's", qv::WorkFor::NoLogin);
    EXPECT_EQ(ran, (Ran{"no login's"}));

    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
}

} // namespace

namespace {

TEST_F(SetwrightFlowTest, ARefusedPasswordChangeKeepsTheDialogOpen) {
    SimulatedPrinter printer(SimulatedPrinter::builtInAccounts("root", "first"));
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("root")));
    ASSERT_TRUE(waitFor([this] { return app_->passwordWindow() && app_->passwordWindow()->isVisible(); }));
    ChangePwdDialog* dialog = app_->passwordWindow();
    auto* oldField = dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    auto* newField = dialog->findChild<QLineEdit*>(QStringLiteral("newPwdEdit"));
    auto* confirmField = dialog->findChild<QLineEdit*>(QStringLiteral("confirmPwdEdit"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"));

    // Refused here: nothing reaches the printer and the typed texts stay.
    oldField->setText(QStringLiteral("anything"));
    newField->setText(QStringLiteral("Abcdefg1"));
    confirmField->setText(QStringLiteral("Abcdefg2"));
    boxes.clear();
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("新密码与确认密码不一致！")});
    EXPECT_EQ(newField->text(), QStringLiteral("Abcdefg1"));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_TRUE(printer.process().calls("changePassword").empty());

    // Refused by the printer: a wrong old password empties the fields for another try.
    confirmField->setText(QStringLiteral("Abcdefg1"));
    boxes.clear();
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("旧密码错误，请重新输入密码！")});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(oldField->text().isEmpty());
    EXPECT_TRUE(newField->text().isEmpty());
    EXPECT_TRUE(confirm->isEnabled());
    // Characters other than letters and digits cannot be typed into the new password.
    QTest::keyClicks(newField, QStringLiteral("ab-c#d"));
    EXPECT_EQ(newField->text(), QStringLiteral("abcd"));
}

} // namespace

namespace {

QPushButton* searchButton(QWidget* view) {
    return view->findChild<QPushButton*>(QStringLiteral("searchButton"));
}

// A user can press only a button that is on the screen.
void pressAsAUser(QPushButton* button) {
    if (button->isVisible() && button->isEnabled()) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

TEST_F(SetwrightFlowTest, EveryWayOutOfAnAuditLoginHidesTheLogViews) {
    struct Case {
        const char* way;
        const char* scenario;
        std::function<void(SetwrightApp&, secadmWidget*)> leave;
    };
    const Case cases[] = {
        {"idle lock", "",
         [](SetwrightApp& app, secadmWidget*) {
             app.setLockTimerInterval(200);
             app.startLockTimer();
         }},
        {"注销", "",
         [](SetwrightApp&, secadmWidget* window) { menuEntry(window, QStringLiteral("注销"))->trigger(); }},
        // The printer no longer knows the token when the print log is queried.
        {"invalid token", R"({"faults": [{"method": "queryLog", "action": "result", "code": 10007}]})",
         [](SetwrightApp&, secadmWidget* window) { pressAsAUser(searchButton(window->printLogView())); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.way);
        SimulatedPrinter printer({}, entry.scenario);
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("secadm")));
        ASSERT_TRUE(auditWindowShown(*app_));
        secadmWidget* window = app_->auditWindowWidget();
        const std::vector<QWidget*> views{window->userLogView(), window->printLogView(),
                                          window->faultLogView()};
        for (const char* text : {"打印机用户行为日志", "打印机用户打印日志", "打印机故障日志"}) {
            menuEntry(window, QString::fromUtf8(text))->trigger();
        }
        for (QWidget* view : views) {
            ASSERT_TRUE(view->isVisible());
        }

        entry.leave(*app_, window);
        ASSERT_TRUE(loginShownAgain());
        EXPECT_FALSE(window->isVisible());
        const size_t queries = printer.process().calls("queryLog").size();
        for (QWidget* view : views) {
            SCOPED_TRACE(view->metaObject()->className());
            EXPECT_FALSE(view->isVisible());
            // What is left of the ended login cannot reach the printer.
            pressAsAUser(searchButton(view));
        }
        EXPECT_EQ(printer.process().calls("queryLog").size(), queries);
        for (QWidget* view : views) {
            view->hide();
        }
        app_->stopLockTimer();
        app_->setLockTimerInterval(600000);
    }
}

} // namespace

namespace {

TEST_F(SetwrightFlowTest, TheRememberedAddressFillsTheAddressField) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    LoginDialog* dialog = showLoginDialog(*app_);
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"));
    auto* field = static_cast<QIPLineEdit*>(combo->lineEdit());
    for (QLineEdit* octet : field->findChildren<QLineEdit*>()) {
        if (octet->text() != QLatin1String(".")) {
            octet->clear();
        }
    }
    QFile file(LoginDialog::printerIpFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((printer.address() + QStringLiteral("\n10.0.0.8\n")).toLatin1());
    file.close();

    dialog = showLoginDialog(*app_);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(field->text(), printer.address());
    // So the login goes to that printer instead of refusing the address.
    BoxRecorder boxes;
    dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_user"))->setText(QStringLiteral("root"));
    pressLogin(dialog);
    EXPECT_TRUE(mainWindowShown(*app_)) << boxes.texts().join('|').toStdString();
}

// One reading of an address for the whole program: a leading zero, which a resolver reads as octal
// and the other pages refuse, is refused at login too, before anything reaches a printer.
TEST_F(SetwrightFlowTest, AnAddressWithLeadingZerosIsRefusedAndNotRemembered) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    QStringList octets = printer.address().split(QLatin1Char('.'));
    for (QString& octet : octets) {
        if (octet.size() < 3) {
            octet.prepend(QLatin1Char('0'));
        }
    }
    const QString typed = octets.join(QLatin1Char('.'));
    ASSERT_NE(typed, printer.address());
    BoxRecorder boxes;
    LoginDialog* dialog = openNetworkLogin(*app_, typed, QStringLiteral("root"));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login"));
    pressLogin(dialog);
    ASSERT_TRUE(waitFor([&boxes, button] { return !boxes.boxes().empty() && button->isEnabled(); }));
    EXPECT_EQ(boxes.texts().last(), QStringLiteral("打印机IP地址格式错误！"));
    EXPECT_TRUE(app_->configurationWindow() == nullptr || !app_->configurationWindow()->isVisible());
    EXPECT_TRUE(printer.process().calls().empty());
    QFile history(LoginDialog::printerIpFilePath());
    if (history.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(QString::fromLatin1(history.readAll()).contains(typed));
    }
}

// Escape acts as the close button: the program ends (and with it the single-instance lock)
// instead of running on without a window.
TEST_F(SetwrightFlowTest, EscapeInTheLoginDialogEndsTheProgram) {
    LoginDialog* dialog = showLoginDialog(*app_);
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->activateWindow();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stillRunning.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
