/*
 * Drives Setwright's windows for the tests and sets up the printer simulator they log in to. A
 * test usually makes a SimulatedPrinter, fills and presses the login dialog, then waits for the
 * window the login leads to; closeSession() clears up for the next test. The windows belong to the
 * SetwrightApp passed in, which outlasts a single login, so the helpers allow for windows left
 * from before or not made yet. Waiting goes through waitFor(), which keeps the event loop turning
 * so that the program can react meanwhile.
 */
#include "SetwrightTestSupport.h"

#include "ChangePwdDialog.h"
#include "ClientTestSupport.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "QIPLineEdit.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SharedSettings.h"
#include "StartupSettings.h"
#include "Utils.h"
#include "cManage.h"
#include "secadmWidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>

// Answers 0 to every request. handler_ is declared after boxes_, so it is set up once the list
// exists and is gone before the list is destroyed.
BoxRecorder::BoxRecorder()
    : handler_([this](const qv::MessageBoxRequest& request) {
          boxes_.push_back(request);
          return 0;
      }) {}

QStringList BoxRecorder::texts() const {
    QStringList texts;
    for (const qv::MessageBoxRequest& box : boxes_) {
        texts.append(box.text);
    }
    return texts;
}

void installShippedConfig(const QString& source) {
    QDir().mkpath(dataFolderPath());
    // QFile::copy refuses to overwrite, so a configuration left by an earlier test has to go first
    // or the copy fails.
    QFile::remove(configFilePath());
    ASSERT_TRUE(QFile::copy(source, configFilePath()));
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    return QTest::qWaitFor(condition, milliseconds);
}

LoginDialog* showLoginDialog(SetwrightApp& app) {
    // A dialog still visible from before would satisfy the wait below at once, without the new
    // request having shown anything.
    if (app.loginWindow() != nullptr) {
        app.loginWindow()->hide();
    }
    app.emitLogin();
    EXPECT_TRUE(waitFor([&app] { return loginDialogShown(app); }));
    return app.loginWindow();
}

LoginDialog* openNetworkLogin(SetwrightApp& app, const QString& address, const QString& account) {
    LoginDialog* dialog = showLoginDialog(app);
    // The dialog keeps the last login's link kind.
    dialog->findChild<QRadioButton*>(QStringLiteral("radioBtn_net"))->setChecked(true);
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"));
    // 10000 is the result for an address that can be set as a whole; any other result takes the
    // branch that fills the fields singly.
    if (LoginDialog::validateIp(address) == 10000) {
        static_cast<QIPLineEdit*>(combo->lineEdit())->setText(address);
    } else {
        // What the editor refuses to take whole is typed octet by octet.
        const QStringList octets = address.split(QLatin1Char('.'));
        int index = 0;
        for (QLineEdit* field : combo->lineEdit()->findChildren<QLineEdit*>()) {
            if (field->text() != QLatin1String(".")) {
                field->setText(octets.value(index++));
            }
        }
    }
    dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_user"))->setText(account);
    return dialog;
}

void pressLogin(LoginDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login")), Qt::LeftButton);
}

// The idle timer stops first, so it cannot fire during the clean-up. A window that no login has
// opened yet is null and is passed over; the login dialog is left as it is.
void closeSession(SetwrightApp& app) {
    app.stopLockTimer();
    for (QWidget* window :
         {static_cast<QWidget*>(app.configurationWindow()), static_cast<QWidget*>(app.auditWindowWidget()),
          static_cast<QWidget*>(app.passwordWindow())}) {
        if (window != nullptr) {
            window->hide();
        }
    }
    app.loginContext()->clearConnectors();
}

bool loginDialogShown(const SetwrightApp& app) {
    return app.loginWindow() != nullptr && app.loginWindow()->isVisible();
}

bool mainWindowShown(SetwrightApp& app) {
    // The window is asked for again on each poll, because it may be made only while the wait is
    // running.
    return waitFor([&app] { return app.configurationWindow() && app.configurationWindow()->isVisible(); });
}

bool auditWindowShown(SetwrightApp& app) {
    return waitFor([&app] { return app.auditWindowWidget() && app.auditWindowWidget()->isVisible(); });
}

// Searches the window's actions at every depth and takes the first whose text is exactly equal,
// including any ampersand that marks a shortcut letter.
QAction* menuEntry(QWidget* window, const QString& text) {
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == text) {
            return action;
        }
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
}

void showPage(cManage* window, const QString& title) {
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title) {
            tabs->setCurrentIndex(i);
            return;
        }
    }
    ADD_FAILURE() << "no page " << title.toStdString();
}

// Needs the main window to exist already, so call it after mainWindowShown() has succeeded. Text
// of any kind in the label counts as the clock.
bool printerTimeShown(SetwrightApp& app) {
    auto* printerTime = app.configurationWindow()->findChild<QLabel*>(QStringLiteral("label_time"));
    return waitFor([printerTime] { return !printerTime->text().isEmpty(); });
}

cManage* logInToMainWindow(SetwrightApp& app, SimulatedPrinter& printer) {
    pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("root")));
    EXPECT_TRUE(mainWindowShown(app));
    return app.configurationWindow();
}

// The ASSERT guards the indexing below, but ends only this function; a caller that must stop as
// well wraps the call in ASSERT_NO_FATAL_FAILURE.
void expectOneLogin(SimulatedPrinter& printer, const std::string& account) {
    const auto logins = printer.process().calls("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["account"].asString(), account);
    EXPECT_EQ(logins[0]["resultCode"].asInt(), 0);
}

std::vector<SimulatedAccount> SimulatedPrinter::builtInAccounts(const std::string& name,
                                                                const std::string& state) {
    std::vector<SimulatedAccount> accounts;
    const QMap<QString, QString>& table = SharedSettings::instance().accounts();
    for (auto it = table.begin(); it != table.end(); ++it) {
        // The constructor writes the defaultUser entry itself, with a password in place of an
        // identifier, so listing it here would give the simulator that account twice.
        if (it.key() == QLatin1String("defaultUser")) {
            continue;
        }
        accounts.push_back({it.key().toStdString(), it.value().toStdString(),
                            it.key().toStdString() == name ? state : std::string("normal")});
    }
    return accounts;
}

SimulatedPrinter::SimulatedPrinter(const std::vector<SimulatedAccount>& accounts,
                                   const std::string& scenario) {
    // defaultUser opens the list, so each account added below can begin with a comma.
    std::string list = R"({"name": "defaultUser", "passwords": [""]})";
    for (const SimulatedAccount& account : accounts.empty() ? builtInAccounts() : accounts) {
        list += R"(, {"name": ")" + account.name + R"(", "identifier": ")" + account.identifier +
                R"(", "state": ")" + account.state + R"("})";
    }
    const std::string settings = folder_.path() + "/settings.json";
    // The unnamed stream closes at the end of this statement, so the settings are completely
    // written before the simulator starts.
    std::ofstream(settings) << R"({"accounts": [)" << list << "]}";
    // Going through bytes and back yields plain lower-case hexadecimal digits.
    const std::string key =
        hexStringToBytes(SharedSettings::instance().builtInKeyText()).toHex().toStdString();
    rawPort_ = freeLoopbackPort();
    std::vector<std::string> arguments{"--builtin-key", key,          "--settings",
                                       settings,        "--raw-port", std::to_string(rawPort_)};
    if (!scenario.empty()) {
        const std::string path = folder_.path() + "/scenario.json";
        std::ofstream(path) << scenario;
        arguments.push_back("--scenario");
        arguments.push_back(path);
    }
    // Started last, because its arguments name the files written above.
    process_ = std::make_unique<SimulatorProcess>(freeLoopbackAddress({9202, 9201}), arguments);
}

int logInAsRoot(SimulatedPrinter& printer, const QSharedPointer<LoginContext>& context) {
    // Mode and host go into the context before the login, since the facade is given nothing else
    // that says where the printer is.
    context->setConnectMode(LoginContext::kNetworkMode);
    context->setHost(printer.address());
    UserFacade user(context);
    const QString identifier = SharedSettings::instance().accountIdentifier(QStringLiteral("root"));
    const int code = user.login(QStringLiteral("root"), passwordDigest(identifier), QString());
    if (code == 0) {
        context->setToken(user.token);
    }
    return code;
}
