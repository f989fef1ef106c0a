#pragma once

#include "widgets/MessageBoxes.h"

#include "SimulatorProcess.h"

#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Answers every message box with its first button and keeps what they said.
class BoxRecorder {
public:
    BoxRecorder();
    const std::vector<qv::MessageBoxRequest>& boxes() const { return boxes_; }
    QStringList texts() const;
    void clear() { boxes_.clear(); }

private:
    std::vector<qv::MessageBoxRequest> boxes_;
    qv::ScopedMessageBoxHandler handler_;
};

// Puts the models the login dialog scans for, as an installation ships them (the file at source),
// into the program's data folder.
void installShippedConfig(const QString& source);

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000);

class LoginDialog;
class SetwrightApp;
class cManage;
// Asks the application for a login afresh and returns its dialog once it shows.
LoginDialog* showLoginDialog(SetwrightApp& app);
// The same, with the form filled for a network login.
LoginDialog* openNetworkLogin(SetwrightApp& app, const QString& address, const QString& account);
void pressLogin(LoginDialog* dialog);
// Stops the idle lock, hides the windows a login leads to and drops the session's links.
void closeSession(SetwrightApp& app);
// Whether the login dialog has been made and shows (a window being waited for may not exist yet).
bool loginDialogShown(const SetwrightApp& app);
// Wait until the administrators' main window, or the audit window, shows.
bool mainWindowShown(SetwrightApp& app);
bool auditWindowShown(SetwrightApp& app);
// The menu entry of a window with this text (a failure of the test when there is none).
class QAction;
class QWidget;
QAction* menuEntry(QWidget* window, const QString& text);
// Makes the main window's page with this title current (a failure of the test when there is none).
void showPage(cManage* window, const QString& title);
// Wait until the main window's time page shows the printer's clock.
bool printerTimeShown(SetwrightApp& app);

// One account of the simulator's settings file.
struct SimulatedAccount {
    std::string name;
    std::string identifier;
    std::string state = "normal";
};

// printer-sim on a free loopback address with the client's built-in key and the given accounts
// (the client's own identifiers when none are given) and scenario.
class SimulatedPrinter {
public:
    explicit SimulatedPrinter(const std::vector<SimulatedAccount>& accounts = {},
                              const std::string& scenario = std::string());
    SimulatorProcess& process() { return *process_; }
    QString address() const { return QString::fromStdString(process_->address()); }
    bool running() const { return process_ && process_->running(); }
    // The raw port, which takes the in-band stream of a printer on USB.
    int rawPort() const { return rawPort_; }

    // The client's identifiers of the built-in accounts, with one state changed.
    static std::vector<SimulatedAccount> builtInAccounts(const std::string& name = std::string(),
                                                         const std::string& state = "normal");

private:
    TemporaryFolder folder_;
    int rawPort_ = 0;
    std::unique_ptr<SimulatorProcess> process_;
};

// Logs in as root through the login dialog and returns the main window once it shows.
cManage* logInToMainWindow(SetwrightApp& app, SimulatedPrinter& printer);

// The printer saw one login, of the account, and let it in.
void expectOneLogin(SimulatedPrinter& printer, const std::string& account);

class LoginContext;
// Logs in as root on the printer over the network through the context, which keeps the token of a
// login that succeeds. Returns the login's code.
int logInAsRoot(SimulatedPrinter& printer, const QSharedPointer<LoginContext>& context);
