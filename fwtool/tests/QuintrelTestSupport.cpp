#include "QuintrelTestSupport.h"

#include "DeviceLink.h"
#include "ProgressDialog.h"
#include "ToolConfig.h"

#include "ClientTestSupport.h"
#include "ConnectorRegistry.h"
#include "SharedSettings.h"
#include "Sm4Cipher.h"
#include "UsbStandInDevice.h"
#include "Utils.h"

#include "FactoryServer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>

int64_t RecordingUsbDevice::write(const uint8_t* buf, uint32_t len) {
    std::vector<SentCall> sent;
    int64_t written = 0;
    {
        // Kept before the bytes go out: on a blocking link the writer thread may still be on its
        // way back from the write when the reply has reached the caller, and the request must show
        // then.
        const std::lock_guard<std::mutex> locker(lock_);
        const size_t before = written_.size();
        written_.append(reinterpret_cast<const char*>(buf), len);
        written = inner_->write(buf, len);
        // Keeps just what the link accepted: of 100 bytes offered with 60 taken, the last 40 are
        // dropped again, and a negative result drops all 100. Bytes offered again later are thus
        // not recorded twice.
        written_.resize(before + static_cast<size_t>(std::max<int64_t>(written, 0)));
        sent = decodeCalls(written_, parsed_);
    }
    // Reported after lock_ is let go, so the device's lock and the hold's are not nested. One
    // write may complete no request, one or several.
    for (const SentCall& call : sent) {
        hold_->requestSent(this, call.method, call.function);
    }
    return written;
}

int64_t RecordingUsbDevice::read(uint8_t* buf, uint32_t len) {
    hold_->waitIfHeld(this);
    return inner_->read(buf, len);
}

// The hold is cancelled before the inner device is closed, so that a read parked in waitIfHeld
// wakes up instead of sitting out its time limit. Both cancelIo overloads keep the same order.
int RecordingUsbDevice::close() {
    hold_->cancel(this);
    return inner_->close();
}

void RecordingUsbDevice::cancelIo() {
    hold_->cancel(this);
    inner_->cancelIo();
}

void RecordingUsbDevice::cancelIo(unsigned long id) {
    hold_->cancel(this);
    inner_->cancelIo(id);
}

std::string RecordingUsbDevice::written() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return written_;
}

bool ReplyHold::holding() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return link_ != nullptr && !released_ && !cancelled_;
}

// released_ is never set back: a release that comes before the call goes out lets its answer
// straight through, and one ReplyHold can hold one call in its life.
void ReplyHold::release() {
    const std::lock_guard<std::mutex> locker(lock_);
    released_ = true;
    changed_.notify_all();
}

// Sets the criteria alone; seen_, link_ and the end flags carry on. Calls sent while method_ is
// still empty are not counted.
void ReplyHold::arm(const std::string& method, const std::string& function, int after) {
    const std::lock_guard<std::mutex> locker(lock_);
    method_ = method;
    function_ = function;
    after_ = after;
}

void ReplyHold::requestSent(const void* link, const std::string& method, const std::string& function) {
    const std::lock_guard<std::mutex> locker(lock_);
    if (method_.empty() || method != method_ || (!function_.empty() && function != function_)) {
        return;
    }
    // With after_ = 2 the first two matching calls find seen_ at 0 and 1 and pass; the third finds
    // 2 and ties the hold to its link. Later matches still count but cannot move it.
    if (seen_++ == after_ && link_ == nullptr) {
        link_ = link;
    }
}

// The wait gives up lock_ while it sleeps, so release and cancel can get in. Its result is
// ignored: after the time limit the read simply goes on.
void ReplyHold::waitIfHeld(const void* link) {
    std::unique_lock<std::mutex> locker(lock_);
    // Bounded, so that a test that forgets to release cannot hang.
    changed_.wait_for(locker, std::chrono::seconds(60),
                      [this, link] { return link_ != link || released_ || cancelled_; });
}

// Closing some other link leaves the held one waiting, and a cancel before a call is held changes
// nothing.
void ReplyHold::cancel(const void* link) {
    const std::lock_guard<std::mutex> locker(lock_);
    if (link_ == link) {
        cancelled_ = true;
        changed_.notify_all();
    }
}

std::shared_ptr<apache::thrift::transport::UsbDevice> RecordingStandIn::makeDevice(bool nonblocking) {
    const std::lock_guard<std::mutex> locker(devicesLock_);
    auto device = std::make_shared<RecordingUsbDevice>(StandInUsbAccess::makeDevice(nonblocking), hold_);
    // Shared ownership keeps the recorded stream readable after the tool has dropped its link.
    devices_.push_back(device);
    return device;
}

// Goes link by link in the order the links were made, so requests of links in use at the same time
// are not interleaved by time.
std::vector<qv::rpc::model::FactoryFunctionArgs> RecordingStandIn::factoryRequests() const {
    std::vector<qv::rpc::model::FactoryFunctionArgs> all;
    const std::lock_guard<std::mutex> locker(devicesLock_);
    for (const auto& device : devices_) {
        const auto requests = decodeFactoryRequests(device->written());
        all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
}

size_t RecordingStandIn::requestsSent() const {
    size_t count = 0;
    const std::lock_guard<std::mutex> locker(devicesLock_);
    for (const auto& device : devices_) {
        // Each stream is decoded afresh from its start, which leaves the device's own parsed_
        // alone. A frame still incomplete at the end is not counted.
        size_t at = 0;
        count += decodeCalls(device->written(), at).size();
    }
    return count;
}

std::vector<std::string> RecordingStandIn::factoryFunctions(size_t from) const {
    const auto requests = factoryRequests();
    std::vector<std::string> names;
    for (size_t i = from; i < requests.size(); ++i) {
        names.push_back(requests[i].functionName);
    }
    return names;
}

namespace {

// Reads the whole SM4 frames of stream from `at` on, moving `at` past them, and hands each one's
// message (its protocol positioned after the message header) with its name to take.
void readFrames(const std::string& stream, size_t& at,
                const std::function<void(const std::string&, apache::thrift::protocol::TProtocol&)>& take) {
    using apache::thrift::protocol::TBinaryProtocol;
    using apache::thrift::transport::TMemoryBuffer;
    const QByteArray key = hexStringToBytes(SharedSettings::instance().builtInKeyText());
    const Sm4Cipher cipher(reinterpret_cast<const unsigned char*>(key.constData()));
    while (at + 4 <= stream.size()) {
        const auto* header = reinterpret_cast<const unsigned char*>(stream.data() + at);
        // The length is big-endian and leaves out its own four bytes: 00 00 01 10 means 272 bytes
        // of cipher text, so the next frame starts 276 bytes on.
        const size_t length = (size_t(header[0]) << 24) | (size_t(header[1]) << 16) |
                              (size_t(header[2]) << 8) | size_t(header[3]);
        // `at` stays before an incomplete frame, so RecordingUsbDevice::write picks it up again
        // once more bytes have come.
        if (at + 4 + length > stream.size()) {
            break;
        }
        std::string plain(length, '\0');
        int64_t plainLength = 0;
        if (!cipher.decrypt(reinterpret_cast<const unsigned char*>(stream.data() + at + 4),
                            static_cast<int64_t>(length), reinterpret_cast<unsigned char*>(plain.data()),
                            &plainLength)) {
            break;
        }
        at += 4 + length;
        plain.resize(static_cast<size_t>(plainLength));
        // The buffer reads plain in place without copying it, so plain must outlive the protocol
        // and must not be changed while take runs.
        auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(plain.data()),
                                                      static_cast<uint32_t>(plain.size()));
        TBinaryProtocol protocol(buffer);
        std::string name;
        apache::thrift::protocol::TMessageType type;
        int32_t seqid = 0;
        protocol.readMessageBegin(name, type, seqid);
        take(name, protocol);
    }
}

} // namespace

std::vector<qv::rpc::model::FactoryFunctionArgs> decodeFactoryRequests(const std::string& stream) {
    std::vector<qv::rpc::model::FactoryFunctionArgs> requests;
    size_t at = 0;
    readFrames(stream, at,
               [&requests](const std::string& name, apache::thrift::protocol::TProtocol& protocol) {
                   // Other messages can be left unread, because each frame has a buffer of its own
                   // and the next one starts clean.
                   if (name == "FactoryService:factoryFunction") {
                       qv::rpc::gen::FactoryServer_factoryFunction_args args;
                       args.read(&protocol);
                       requests.push_back(args.request.factoryFunctionArgs);
                   }
               });
    return requests;
}

std::vector<SentCall> decodeCalls(const std::string& stream, size_t& at) {
    std::vector<SentCall> calls;
    readFrames(stream, at, [&calls](const std::string& name, apache::thrift::protocol::TProtocol& protocol) {
        SentCall call;
        // "FactoryService:factoryFunction" becomes "factoryFunction". Without a colon, npos + 1
        // wraps to 0 and the whole name stays.
        call.method = name.substr(name.find(':') + 1);
        if (name == "FactoryService:factoryFunction") {
            qv::rpc::gen::FactoryServer_factoryFunction_args args;
            args.read(&protocol);
            call.function = args.request.factoryFunctionArgs.functionName;
        }
        calls.push_back(call);
    });
    return calls;
}

std::string builtInKeyHex() {
    return hexStringToBytes(SharedSettings::instance().builtInKeyText()).toHex().toStdString();
}

std::vector<Report> ReportLog::reports() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return reports_;
}

void ReportLog::add(const Report& report) {
    const std::lock_guard<std::mutex> locker(lock_);
    reports_.push_back(report);
}

// A report that came before the call counts too, and all three numbers must match.
bool ReportLog::waitFor(const Report& report) const {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        {
            const std::lock_guard<std::mutex> locker(lock_);
            if (std::find(reports_.begin(), reports_.end(), report) != reports_.end()) {
                return true;
            }
        }
        // Runs without lock_: a handler may emit the signal on this very thread, and add would
        // then block on a mutex its own thread holds.
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return false;
}

// extra follows the last key, so its lines belong to [MAIN_CONFIG] unless it opens a section
// itself.
void writeToolConfig(const QString& dir, const QString& extra) {
    QFile file(dir + QStringLiteral("/config.ini"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray("[MAIN_CONFIG]\nusb_pid_vid=3c1a|0501+3c1a|0503\nusb_timeout=20\n") +
               extra.toUtf8());
}

// The USB access, the program folder and its config.ini are in place before refreshDeviceLink
// binds the tool. With start false there is no simulator and printer() is null, yet the tool is
// still set up against the address.
BoundPrinter::BoundPrinter(const std::vector<std::string>& faults, bool start, const QString& productId,
                           const std::string& product, const std::string& state) {
    address_ = freeLoopbackAddress({9202, 9201});
    const int rawPort = freeLoopbackPort();
    if (start) {
        std::vector<std::string> arguments = {"--builtin-key", builtInKeyHex(), "--raw-port",
                                              std::to_string(rawPort)};
        if (!faults.empty() || !state.empty()) {
            // Faults A and B with state S give {"state":S,"faults":[A,B]}; without a state the
            // object holds the faults alone.
            std::string scenario =
                "{" + (state.empty() ? std::string() : R"("state":)" + state + ",") + R"("faults":[)";
            for (size_t i = 0; i < faults.size(); ++i) {
                scenario += (i ? "," : "") + faults[i];
            }
            scenario += "]}";
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the simulator starts.
            std::ofstream(folder_.path() + "/faults.json") << scenario;
            arguments.insert(arguments.end(), {"--scenario", folder_.path() + "/faults.json"});
        }
        printer_ = std::make_unique<SimulatorProcess>(address_, arguments);
    }
    standIn_ = std::make_shared<RecordingStandIn>(address_, rawPort, productId, product);
    DeviceLink::setUsbAccess(standIn_);
    setToolProgramDir(programDir_.path());
    writeToolConfig(programDir_.path());
    Controler::resetInstance();
    refreshDeviceLink();
}

// The connectors and the controller go before the USB access they were set up with. The members
// outlive this body, so the simulator is still there meanwhile.
BoundPrinter::~BoundPrinter() {
    DeviceLink::instance()->resetConnectors();
    Controler::resetInstance();
    DeviceLink::setUsbAccess(nullptr);
    setToolProgramDir(QString());
}

// For "fw.tar.gz" it looks for "firmware-*-fw.tar.gz". No match or several give an empty string,
// and printer_ must have been started.
std::string BoundPrinter::firmwareFile(const std::string& fileName) const {
    const QDir output(QString::fromStdString(printer_->outputFolder()));
    const QStringList found =
        output.entryList({QStringLiteral("firmware-*-") + QString::fromStdString(fileName)}, QDir::Files);
    if (found.size() != 1) {
        return std::string();
    }
    std::ifstream in(output.filePath(found.first()).toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeShippedToolConfig(const QString& programDir, const QString& shippedPath, const QString& keyFile,
                            int messageCount) {
    QFile shipped(shippedPath);
    if (!shipped.open(QIODevice::ReadOnly)) {
        return false;
    }
    QString text = QString::fromUtf8(shipped.readAll());
    // The leading line break ties the match to the start of a line, so a key inside a longer name
    // is left alone. A key the file lacks is not added.
    const auto setValue = [&text](const QString& key, const QString& value) {
        text.replace(QRegularExpression(QStringLiteral("\n") + key + QStringLiteral("=[^\n]*")),
                     QStringLiteral("\n") + key + QLatin1Char('=') + value);
    };
    setValue(QStringLiteral("usb_pid_vid"), QStringLiteral("3c1a|0501+3c1a|0503"));
    setValue(QStringLiteral("usb_timeout"), QStringLiteral("20"));
    setValue(QStringLiteral("key_file"), keyFile);
    if (messageCount >= 0) {
        setValue(QStringLiteral("messagebox_count"), QString::number(messageCount));
    }
    QFile file(programDir + QStringLiteral("/config.ini"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0;
}

ProgressDialog* visibleProgressDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<ProgressDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// The note is recognised by its exact text, so a changed wording in the dialog has to be changed
// here too, or stopAtHeldCall gets no further than its first close.
ProgressDialog* stoppingProgressDialog() {
    ProgressDialog* dialog = visibleProgressDialog();
    const auto* label = dialog != nullptr ? dialog->findChild<QLabel*>("ProgressLabel") : nullptr;
    return label != nullptr && label->text() == "正在停止，请等待当前操作结束..." ? dialog : nullptr;
}

// "factoryFunction", "factoryCmd" and 1 give
// {"method":"factoryFunction","function":"factoryCmd","action":"result","code":5,"after":1}. The
// names go in unescaped.
std::string refusalFault(const std::string& method, const std::string& function, int after) {
    return std::string(R"({"method":")") + method + R"(",)" +
           (!function.empty() ? std::string(R"("function":")") + function + R"(",)" : std::string()) +
           R"("action":"result","code":5,"after":)" + std::to_string(after) + "}";
}

// Both timers fire from the event loop that action runs, so action must handle events until its
// operation ends.
bool stopAtHeldCall(ReplyHold& hold, HeldAnswer answer, const std::function<void()>& action) {
    bool stopped = false;
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, [&] {
        ProgressDialog* dialog = visibleProgressDialog();
        if (dialog != nullptr && hold.holding()) {
            stop.stop();
            // Set before the close, because the answering slot checks it while close() has not yet
            // returned.
            stopped = true;
            dialog->close();
        }
    });
    // A timer of its own: the close above waits inside its timer's slot.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        ProgressDialog* dialog = stoppingProgressDialog();
        if (!stopped || dialog == nullptr || dialog->windowHandle() == nullptr) {
            return;
        }
        answering.stop();
        if (answer == HeldAnswer::None) {
            // As the window system sends it, to the dialog's window.
            QCloseEvent close;
            QCoreApplication::sendEvent(dialog->windowHandle(), &close);
        } else {
            // Success and Refusal both just let the waiting answer through; a refusal must have
            // been set up in the printer beforehand, as with refusalFault.
            hold.release();
        }
    });
    stop.start(10);
    answering.start(10);
    action();
    // Also frees a call that was held without its dialog ever being stopped.
    hold.release();
    return stopped;
}
