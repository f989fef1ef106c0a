#pragma once

#include "widgets/MessageBoxes.h"

#include "SimulatorProcess.h"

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

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000);

class LoginDialog;
class SetwrightApp;
// Asks the application for a login afresh and returns its dialog once it shows.
LoginDialog* showLoginDialog(SetwrightApp& app);
void pressLogin(LoginDialog* dialog);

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
