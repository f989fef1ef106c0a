// Setwright driven from the keyboard alone, as an administrator who types rather than clicks: under
// an X server of the test's own with a window manager, the keys go through the X server (xdotool's
// XTEST input) to whichever window the window manager gave the focus. What is typed is exactly
// what reaches the printer, and no box interrupts the typing.

#include "SetwrightTestSupport.h"

#include "ChangePwdDialog.h"
#include "FacadeCall.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "ProgramPages.h"
#include "QIPLineEdit.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SharedSettings.h"
#include "cManage.h"
#include "widgets/MessageBoxes.h"

#include "Connector.h"
#include "SetwrightOnDisplay.h"
#include "WindowManagedDisplay.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

WindowManagedDisplay* screen = nullptr;

// Keys through the X server, into the window that holds its input focus: a text typed, or named
// keys ("Tab", "Return").
bool xdotool(const QStringList& arguments) {
    QProcess keyboard;
    keyboard.start(QStringLiteral("xdotool"), arguments);
    // The windows take the keys as they come.
    return waitFor([&keyboard] { return keyboard.state() == QProcess::NotRunning; }, 30000) &&
           keyboard.exitStatus() == QProcess::NormalExit && keyboard.exitCode() == 0;
}

bool typeText(const QString& text) {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool pressKeys(const QStringList& keys) {
    return xdotool(QStringList{QStringLiteral("key")} + keys);
}

bool takesTheKeyboard(QWidget* window) {
    return screen->focusedWindow() == static_cast<xcb_window_t>(window->winId());
}

// A picture of the screen, window manager's frames included, into the folder that QV_SCREEN_SHOTS
// names (for a person to look at; nothing is checked).
void screenShot(const char* name) {
    const QString folder = qEnvironmentVariable("QV_SCREEN_SHOTS");
    if (!folder.isEmpty()) {
        // The windows paint meanwhile.
        QTest::qWait(300);
        QProcess shot;
        shot.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                              folder + QLatin1Char('/') + QLatin1String(name)});
        waitFor([&shot] { return shot.state() == QProcess::NotRunning; });
    }
}

// The address as people type it: a period after each part, or none after a part that no digit can
// extend, which moves on by itself.
QString typedForm(const QString& address, bool periodAfterFullParts) {
    const QStringList parts = address.split(QLatin1Char('.'));
    QString typed;
    for (int i = 0; i < parts.size(); ++i) {
        typed += parts.at(i);
        const bool full = parts.at(i).size() == 3 || parts.at(i).toInt() >= 26;
        if (i + 1 < parts.size() && (periodAfterFullParts || !full)) {
            typed += QLatin1Char('.');
        }
    }
    return typed;
}

// The login dialog shown afresh over the remembered addresses, in network mode, once it holds the
// keyboard.
LoginDialog* loginDialogWithHistory(SetwrightApp& app, const QStringList& remembered) {
    QFile history(LoginDialog::printerIpFilePath());
    if (remembered.isEmpty()) {
        history.remove();
    } else if (history.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        history.write((remembered.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1());
        history.close();
    }
    app.loginContext()->setHost(QString());
    app.loginContext()->setConnectMode(LoginContext::kNetworkMode);
    LoginDialog* dialog = showLoginDialog(app);
    return dialog != nullptr &&
                   waitFor([dialog] { return screen->manages(dialog) && takesTheKeyboard(dialog); })
               ? dialog
               : nullptr;
}

// Types the account where the dialog lets the user type one (the operating system's administrators
// find theirs filled in), then presses Return.
bool typeAccountAndLogIn(LoginDialog* dialog) {
    auto* account = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_user"));
    if (account->isEnabled()) {
        account->clear();
        if (!pressKeys({QStringLiteral("Tab")}) || !typeText(QStringLiteral("root"))) {
            return false;
        }
    }
    return pressKeys({QStringLiteral("Return")});
}

// The printer's logins that got through, and the address the session logged in to.
bool loggedInTo(SetwrightApp& app, SimulatedPrinter& printer, size_t loginsBefore) {
    return waitFor([&] { return printer.process().calls("login").size() > loginsBefore; }) &&
           app.loginContext()->host() == printer.address() && mainWindowShown(app);
}

struct TypedLogin {
    const char* name;
    // The addresses the dialog remembers, the first shown.
    QStringList remembered;
    bool periodAfterFullParts;
    // Tab from the connection mode into the address field first.
    bool tabIn;
};

// The address typed at the dialog's open, over whatever it shows, or after Tab from the connection
// mode, is the one it logs in to; no box interrupts the typing.
TEST(KeyboardEntryTest, AnAddressTypedAtTheLoginDialogsOpenLogsInToIt) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    const TypedLogin cases[] = {
        {"no address remembered", {}, true, false},
        {"typed over a remembered address",
         {QStringLiteral("127.0.32.1"), QStringLiteral("10.46.46.46")},
         true,
         false},
        {"typed over it without the period after full parts",
         {QStringLiteral("255.255.255.255")},
         false,
         false},
        {"Tab from the connection mode, then typed", {QStringLiteral("10.46.46.46")}, true, true},
    };
    for (const TypedLogin& entry : cases) {
        SCOPED_TRACE(entry.name);
        BoxRecorder boxes;
        const size_t loginsBefore = printer.process().calls("login").size();
        LoginDialog* dialog = loginDialogWithHistory(*app, entry.remembered);
        ASSERT_NE(dialog, nullptr);
        if (entry.tabIn) {
            dialog->findChild<QRadioButton*>(QStringLiteral("radioBtn_net"))->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(pressKeys({QStringLiteral("Tab")}));
        } else if (!entry.remembered.isEmpty()) {
            screenShot("login-dialog-at-open.png");
        }
        ASSERT_TRUE(typeText(typedForm(printer.address(), entry.periodAfterFullParts)));
        auto* field = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"))->lineEdit();
        EXPECT_TRUE(waitFor(
            [field, &printer] { return static_cast<QIPLineEdit*>(field)->text() == printer.address(); },
            5000));
        if (!entry.remembered.isEmpty()) {
            screenShot("login-dialog-typed.png");
        }
        ASSERT_TRUE(typeAccountAndLogIn(dialog));
        EXPECT_TRUE(loggedInTo(*app, printer, loginsBefore));
        EXPECT_EQ(boxes.texts(), QStringList()) << boxes.texts().join('|').toStdString();
        closeSession(*app);
    }
    QFile::remove(LoginDialog::printerIpFilePath());
}

// The white list's address field, typed over from the keyboard: the printer holds exactly the
// typed address once it is added and sent.
TEST(KeyboardEntryTest, AnAddressTypedOverTheWhiteListsFieldIsSentExactly) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1"]}})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logInToMainWindow(*app, printer);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(printerTimeShown(*app));
    showPage(window, QStringLiteral("安全认证"));
    auto* rows = window->findChild<QTableWidget*>(QStringLiteral("tableWidget_whiteList"));
    ASSERT_TRUE(waitFor([rows] { return rows->rowCount() == 1; }));
    ASSERT_TRUE(waitFor([] { return !qv::printerCallPending(); }));
    ASSERT_TRUE(waitFor([window] { return takesTheKeyboard(window); }));
    auto* entry = window->findChild<IpAddrEdit*>(QStringLiteral("whiteListAddressEdit"));
    entry->setText(QStringLiteral("10.46.46.46"));
    // Entered as a click on its frame enters it.
    entry->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(typeText(QStringLiteral("192.168.7.9")));
    ASSERT_TRUE(waitFor([entry] { return entry->text() == QLatin1String("192.168.7.9"); }, 5000))
        << entry->text().toStdString();
    screenShot("white-list-typed.png");
    window->findChild<QPushButton*>(QStringLiteral("whiteListAddButton"))->click();
    window->findChild<QPushButton*>(QStringLiteral("pushButton_whiteListSet"))->click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("操作成功！")});
    const QSharedPointer<LoginContext> context = app->loginContext();
    SecurityFacade security(context);
    std::string list;
    ASSERT_EQ(security.getWhiteList(context->token(), list), 0);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(list)).array(),
              (QJsonArray{QStringLiteral("10.0.0.1"), QStringLiteral("192.168.7.9")}));
    closeSession(*app);
}

// The first login's password change: a change the printer refuses (the old password is wrong), or
// that the dialog refuses itself, leaves the focus in 旧密码, where the next try begins.
TEST(KeyboardEntryTest, ARefusedPasswordChangeLeavesTheFocusInTheOldPassword) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    SimulatedPrinter printer(SimulatedPrinter::builtInAccounts("root", "first"));
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    LoginDialog* login = loginDialogWithHistory(*app, {});
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(typeText(printer.address()));
    ASSERT_TRUE(typeAccountAndLogIn(login));
    ASSERT_TRUE(
        waitFor([app] { return app->passwordWindow() != nullptr && app->passwordWindow()->isVisible(); }));
    ChangePwdDialog* dialog = app->passwordWindow();
    ASSERT_TRUE(waitFor([dialog] { return screen->manages(dialog) && takesTheKeyboard(dialog); }));
    auto* oldPassword = dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    EXPECT_TRUE(waitFor([oldPassword] { return oldPassword->hasFocus(); }, 5000));
    screenShot("password-dialog-at-open.png");
    struct Try {
        const char* name;
        const char* typed;
        QString told;
    };
    const Try tries[] = {
        {"refused by the printer", "wrong\tAbcdefg1\tAbcdefg1",
         QStringLiteral("旧密码错误，请重新输入密码！")},
        {"refused by the dialog", "wrong\tAbcdefg1\tAbcdefg2", QStringLiteral("新密码与确认密码不一致！")},
    };
    for (const Try& attempt : tries) {
        SCOPED_TRACE(attempt.name);
        boxes.clear();
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
            field->clear();
        }
        oldPassword->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(typeText(QString::fromLatin1(attempt.typed)));
        ASSERT_TRUE(pressKeys({QStringLiteral("Return")}));
        ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty() && !qv::printerCallPending(); }));
        EXPECT_EQ(boxes.texts(), QStringList{attempt.told});
        EXPECT_TRUE(oldPassword->hasFocus());
        // What is typed next goes there.
        oldPassword->clear();
        ASSERT_TRUE(typeText(QStringLiteral("x")));
        EXPECT_TRUE(waitFor([oldPassword] { return oldPassword->text() == QLatin1String("x"); }, 5000));
    }
    closeSession(*app);
}

// A box's title shows whole in the window manager's title bar, however short its text: the box is
// as wide as the title and a title bar's buttons; Return answers it.
TEST(KeyboardEntryTest, ABoxIsWideEnoughForItsWholeTitleAndReturnAnswersIt) {
    const QString title = QStringLiteral("获取时间");
    int width = -1;
    // Driven from the box's own event loop.
    QElapsedTimer shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !screen->manages(box) || !takesTheKeyboard(box)) {
            return;
        }
        if (!shown.isValid()) {
            shown.start();
            width = box->width();
        } else if (shown.elapsed() > 500) {
            watch.stop();
            if (!qEnvironmentVariableIsEmpty("QV_SCREEN_SHOTS")) {
                QProcess::execute(
                    QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"),
                     qEnvironmentVariable("QV_SCREEN_SHOTS") + QStringLiteral("/box-title.png")});
            }
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        }
    });
    watch.start(50);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    safety.start(20000);
    const int answer = qv::MessageBoxes::show(
        {QMessageBox::Critical, nullptr, title, QStringLiteral("成功"), {QStringLiteral("确定")}});
    EXPECT_EQ(answer, 0);
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // Room for the title and the title bar's icon and buttons (about 100 pixels in openbox's theme).
    EXPECT_GE(width, QFontMetrics(titleFont).horizontalAdvance(title) + 100);
}

// A listener that takes no connection: its backlog is full, so a connect to it waits for the
// connector's whole connect limit.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Fill the queue: from here on the listener drops each new connection's first packet.
        for (int& filler : fillers_) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), size);
        }
        usleep(100000);
    }
    ~SilentListener() {
        for (int filler : fillers_) {
            close(filler);
        }
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

constexpr const char* kProgramEndChild = "--program-end-child";
constexpr const char* kLastWindowClosed = "last window closed";

// Run as a program of its own: a call of the login, connecting to a printer that takes no
// connection, is left when the login ends; then the program's last window, the login dialog,
// closes, and the program ends as Setwright's main ends it.
int programEndChild(int argc, char** argv) {
    // Silent until the process has gone, whatever ends it.
    SilentListener printer;
    if (printer.port() == 0) {
        return 3;
    }
    SetwrightApp app(argc, argv);
    app.emitLogin();
    bool left = false;
    QTimer::singleShot(200, &app, [&app, &printer, &left] {
        const QSharedPointer<LoginContext> context = app.loginContext();
        const std::optional<int> result = qv::callAwayFromWindow(
            [port = printer.port()] {
                SocketConnector connector(QStringLiteral("127.0.0.1"), port);
                QString owner;
                return connector.acquire(owner);
            },
            [&left] { return !left; });
        std::printf("call %s\n", result ? "answered" : "left");
        std::printf("%s\n", kLastWindowClosed);
        std::fflush(stdout);
        app.loginWindow()->close();
    });
    // The login ends while the call connects.
    QTimer::singleShot(700, &app, [&left] {
        left = true;
        qv::leaveCallOfEndedLogin();
    });
    return SetwrightApp::endProgram(QApplication::exec());
}

// The program ends within a second of its last window, whatever a call its login's end left is
// doing (here: connecting, for up to 5 s).
TEST(KeyboardEntryTest, TheProgramEndsSoonAfterItsLastWindowWhileALeftCallConnects) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kProgramEndChild)});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    QElapsedTimer sinceClose;
    ASSERT_TRUE(waitFor(
        [&] {
            output += child.readAllStandardOutput();
            return output.contains(kLastWindowClosed);
        },
        30000))
        << output.toStdString();
    sinceClose.start();
    EXPECT_TRUE(output.contains("call left")) << output.toStdString();
    ASSERT_TRUE(child.waitForFinished(30000));
    const qint64 ended = sinceClose.elapsed();
    std::printf("[          ] ended %lld ms after its last window\n", static_cast<long long>(ended));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // A second, and a margin for a loaded machine; the connect alone takes 5 s.
    EXPECT_LT(ended, 3500);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kProgramEndChild) == 0) {
        return programEndChild(argc, argv);
    }
    return runSetwrightOnDisplay("KeyboardEntryTest", argc, argv, screen);
}
