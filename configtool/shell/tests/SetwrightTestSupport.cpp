#include "SetwrightTestSupport.h"

#include "ClientTestSupport.h"
#include "LoginDialog.h"
#include "SetwrightApp.h"
#include "SharedSettings.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <fstream>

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

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    return QTest::qWaitFor(condition, milliseconds);
}

LoginDialog* showLoginDialog(SetwrightApp& app) {
    if (app.loginWindow() != nullptr) {
        app.loginWindow()->hide();
    }
    app.emitLogin();
    EXPECT_TRUE(waitFor([&app] { return app.loginWindow() != nullptr && app.loginWindow()->isVisible(); }));
    return app.loginWindow();
}

void pressLogin(LoginDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login")), Qt::LeftButton);
}

std::vector<SimulatedAccount> SimulatedPrinter::builtInAccounts(const std::string& name,
                                                                const std::string& state) {
    std::vector<SimulatedAccount> accounts;
    const QMap<QString, QString>& table = SharedSettings::instance().accounts();
    for (auto it = table.begin(); it != table.end(); ++it) {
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
    std::string list = R"({"name": "defaultUser", "passwords": [""]})";
    for (const SimulatedAccount& account : accounts.empty() ? builtInAccounts() : accounts) {
        list += R"(, {"name": ")" + account.name + R"(", "identifier": ")" + account.identifier +
                R"(", "state": ")" + account.state + R"("})";
    }
    const std::string settings = folder_.path() + "/settings.json";
    std::ofstream(settings) << R"({"accounts": [)" << list << "]}";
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
    process_ = std::make_unique<SimulatorProcess>(freeLoopbackAddress({9202, 9201}), arguments);
}
