#pragma once

#include "Controler.h"
#include "StandInUsbAccess.h"

#include "Model_types.h"
#include "UsbDevice.h"

#include "SimulatorProcess.h"

#include "widgets/MessageBoxes.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// Holds the printer's answer to one call back from the tool: the call goes out and the printer
// answers it, but the answer reaches the tool only once released, or never when the call is cut
// first. Armed, it holds the call that follows `after` others of method (and of function, for
// "factoryFunction") sent on any link since; unarmed it holds nothing.
class ReplyHold {
public:
    void arm(const std::string& method, const std::string& function, int after);
    // Whether the call has gone out and its answer waits.
    bool holding() const;
    void release();

    // For the links: a whole request went out on link; reads of a link that holds wait.
    void requestSent(const void* link, const std::string& method, const std::string& function);
    void waitIfHeld(const void* link);
    void cancel(const void* link);

private:
    std::string method_;
    std::string function_;
    int after_ = 0;
    int seen_ = 0;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    const void* link_ = nullptr;
    bool released_ = false;
    bool cancelled_ = false;
};

class ProgressDialog;

// The visible progress dialog, if there is one.
ProgressDialog* visibleProgressDialog();
// The visible progress dialog while it shows the note of a confirmed stop, else null.
ProgressDialog* stoppingProgressDialog();

// What the printer does with a held call once the user has stopped its action: it answers with
// success, refuses it (code 5), or gives no answer before the dialog is closed again, which cuts
// the call.
enum class HeldAnswer { Success, Refusal, None };

// printer-sim's fault that answers the call after `after` others of method (and of function, when
// not empty) with code 5.
std::string refusalFault(const std::string& method, const std::string& function, int after);

// Runs action, which starts an operation behind a progress dialog and returns once it has ended,
// against a printer whose hold is armed: once the call is held the user stops the operation, and
// once the stop waits with its note the printer answers as told, or the window system closes the
// dialog again. Nothing is left held afterwards. True when the stop came.
bool stopAtHeldCall(ReplyHold& hold, HeldAnswer answer, const std::function<void()>& action);

// A USB device that passes everything through and keeps what the tool wrote; with a hold, the
// answer to the held call waits.
class RecordingUsbDevice : public apache::thrift::transport::UsbDevice {
public:
    RecordingUsbDevice(std::shared_ptr<apache::thrift::transport::UsbDevice> inner,
                       std::shared_ptr<ReplyHold> hold)
        : UsbDevice(inner->nonblocking, inner->maxRead, inner->maxWrite), inner_(std::move(inner)),
          hold_(std::move(hold)) {}

    int open() override { return inner_->open(); }
    int close() override;
    bool isOpen() const override { return inner_->isOpen(); }
    int flush() override { return inner_->flush(); }
    int64_t read(uint8_t* buf, uint32_t len) override;
    int64_t write(const uint8_t* buf, uint32_t len) override;
    void cancelIo() override;
    void cancelIo(unsigned long id) override;

    std::string written() const;

private:
    std::shared_ptr<apache::thrift::transport::UsbDevice> inner_;
    const std::shared_ptr<ReplyHold> hold_;
    mutable std::mutex lock_;
    std::string written_;
    // How much of written_ has been read as whole requests.
    size_t parsed_ = 0;
};

// The stand-in printer whose links record the tool's requests.
class RecordingStandIn : public StandInUsbAccess {
public:
    using StandInUsbAccess::StandInUsbAccess;

    // Every factory request sent so far over every link, in order.
    std::vector<qv::rpc::model::FactoryFunctionArgs> factoryRequests() const;
    // The function names of those requests, from the one at index `from` on.
    std::vector<std::string> factoryFunctions(size_t from = 0) const;
    // How many whole requests, of any method, went out so far over every link.
    size_t requestsSent() const;
    // Every link of the printer answers to this hold.
    ReplyHold& hold() { return *hold_; }

protected:
    std::shared_ptr<apache::thrift::transport::UsbDevice> makeDevice(bool nonblocking) override;

private:
    mutable std::mutex devicesLock_;
    std::vector<std::shared_ptr<RecordingUsbDevice>> devices_;
    const std::shared_ptr<ReplyHold> hold_ = std::make_shared<ReplyHold>();
};

// The SM4 frames of a written stream, decrypted with the built-in key, read as factory requests.
std::vector<qv::rpc::model::FactoryFunctionArgs> decodeFactoryRequests(const std::string& stream);

// One request of a written stream: its method (without the service) and, for a factory call, its
// function.
struct SentCall {
    std::string method;
    std::string function;
};
// The whole requests of stream from `at` on; `at` moves past them.
std::vector<SentCall> decodeCalls(const std::string& stream, size_t& at);

// printer-sim's built-in key as it takes it.
std::string builtInKeyHex();

// One report of a progress signal.
using Report = std::tuple<int, int, int>;

// Collects the reports of one controller signal, from whichever thread.
class ReportLog : public QObject {
public:
    template <class Signal> ReportLog(Controler* controler, Signal signal) {
        connect(
            controler, signal, this,
            [this](const QString&, int all, int current, int code) {
                add(Report{all, current, code});
            },
            Qt::DirectConnection);
    }
    std::vector<Report> reports() const;
    // Waits (handling events) until a report equal to r came; false after 30 s.
    bool waitFor(const Report& report) const;

private:
    void add(const Report& report);
    mutable std::mutex lock_;
    std::vector<Report> reports_;
};

// printer-sim behind a stand-in USB printer, bound as the tool binds at start-up, with the tool's
// config.ini in a program folder of its own; state is a scenario's "state" object, when given.
class BoundPrinter {
public:
    explicit BoundPrinter(const std::vector<std::string>& faults = {}, bool start = true,
                          const QString& productId = QStringLiteral("0503"),
                          const std::string& product = "OZMIRA TX4460dn",
                          const std::string& state = std::string());
    ~BoundPrinter();

    SimulatorProcess* printer() { return printer_.get(); }
    RecordingStandIn& standIn() { return *standIn_; }
    QString programDir() const { return programDir_.path(); }
    // The package as the printer stored it.
    std::string firmwareFile(const std::string& fileName) const;

private:
    TemporaryFolder folder_;
    QTemporaryDir programDir_;
    std::string address_;
    std::unique_ptr<SimulatorProcess> printer_;
    std::shared_ptr<RecordingStandIn> standIn_;
};

// Answers every message box with its first button and keeps its text.
struct BoxLog {
    std::vector<QString> shown;
    qv::ScopedMessageBoxHandler handler{[this](const qv::MessageBoxRequest& request) {
        shown.push_back(request.text);
        return 0;
    }};
};

// The tool's own config.ini with these extra lines, written into dir.
void writeToolConfig(const QString& dir, const QString& extra = QString());

// The shipped config.ini (at shippedPath) bound to the stand-in printer and to keyFile, with
// messageCount message entries when it is not negative, written into programDir.
bool writeShippedToolConfig(const QString& programDir, const QString& shippedPath, const QString& keyFile,
                            int messageCount = -1);
