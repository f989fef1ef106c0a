/*
 * Assembles the stacks of transport, protocol and RPC clients that a job talks through, over TCP
 * or over the CUPS byte stream, and finds a replacement when a link fails. The constructor only
 * builds the command side; openCommandChannel must come before openPrintChannel in-band, where the
 * print channel reuses the stream already open. After a failure, recover() either connects a side
 * link or reopens the command transport, depending on whether the command port is allowed. The
 * side link and the mark set by leaveBehind() steer dropReceived(), recover() and close(), so that
 * a link still held by a call is not touched.
 */
#include "PrintChannels.h"

#include <ProtocolLimits.h>
#include <TCupsDevice.h>
#include <TNonblockingSecurityTransport.h>
#include <TNonblockingUsbSocket.h>
#include <TSecurityTransport.h>

#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <mutex>

using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TCupsDevice;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using qv::rpc::ProtocolLimits;

namespace {

// The CUPS device: non-blocking, reads of at most 1024 bytes from the back channel, writes of at
// most 8192 bytes to standard output.
constexpr uint32_t kCupsMaxRead = 1024;
constexpr uint32_t kCupsMaxWrite = 8192;
constexpr int kUsbReadTimeoutMs = 3000;
constexpr int kUsbWriteTimeoutMs = 3000;
constexpr int kUsbRingSize = 4194304;

// TMultiplexedProtocol puts the service name and a colon before each call's name, which lets
// several services share one transport. The wrapper is a protocol object of its own, so the limits
// are applied to it too.
std::shared_ptr<TProtocol> multiplexed(const std::shared_ptr<TProtocol>& protocol, const char* service) {
    auto mux = std::make_shared<TMultiplexedProtocol>(protocol, service);
    ProtocolLimits::apply(*mux);
    return mux;
}

// Accepts a null transport, since the print channel or a side link may not exist yet. The catch is
// required: an exception leaving a noexcept function would end the process.
void closeIfOpen(const std::shared_ptr<TTransport>& transport) noexcept {
    try {
        if (transport && transport->isOpen()) {
            transport->close();
        }
    } catch (...) {
        // A channel that fails while closing is closed all the same: the job is over.
    }
}

} // namespace

// The in-band device as the socket sees it, with an eye on the frames that go out: each is a
// 4-byte big-endian length and that many bytes. Tells whether the stream ends inside a frame.
class PrintChannels::FrameWatch : public apache::thrift::transport::UsbDevice {
public:
    // The base class is initialised before device_, so the traits are read from device before it
    // is moved from.
    explicit FrameWatch(std::shared_ptr<UsbDevice> device)
        : UsbDevice(device->nonblocking, device->maxRead, device->maxWrite), device_(std::move(device)) {}

    int open() override { return device_->open(); }
    int close() override { return device_->close(); }
    bool isOpen() const override { return device_->isOpen(); }
    int flush() override { return device_->flush(); }
    int64_t read(uint8_t* buf, uint32_t len) override { return device_->read(buf, len); }
    // Counts the n bytes the device accepted, not the len offered: after a partial write the
    // caller offers the rest again, and counting len would lose step with the frames. Nothing is
    // counted when n is zero or negative.
    int64_t write(const uint8_t* buf, uint32_t len) override {
        const int64_t n = device_->write(buf, len);
        if (n > 0) {
            // Taken after the device's write, so a stalled write does not block a thread that asks
            // insideFrame().
            std::lock_guard<std::mutex> lock(mutex_);
            for (int64_t i = 0; i < n;) {
                if (headerBytes_ < 4) {
                    // A header may be split over several writes, so its bytes are gathered one at
                    // a time: 00 00 01 02 gives 258. frameLeft_ is 0 whenever a header begins, so
                    // no old bits are shifted in.
                    frameLeft_ = (frameLeft_ << 8) | buf[i++];
                    ++headerBytes_;
                    continue;
                }
                // Takes what belongs to this frame and leaves the rest to the next header. With 10
                // bytes left and 6 in the buffer, 4 stay due; with 14 in the buffer, the last 4
                // are read as a header.
                const uint64_t take = std::min<uint64_t>(frameLeft_, static_cast<uint64_t>(n - i));
                frameLeft_ -= take;
                i += static_cast<int64_t>(take);
                if (frameLeft_ == 0) {
                    headerBytes_ = 0;
                }
            }
            // Catches an empty frame whose header ends exactly at the end of this write: the loop
            // stops before its own reset, and the stream would seem to be inside a frame.
            if (headerBytes_ == 4 && frameLeft_ == 0) {
                headerBytes_ = 0;
            }
        }
        return n;
    }
    bool waitReadable(int timeoutMs) override { return device_->waitReadable(timeoutMs); }
    void discardInput() override { device_->discardInput(); }
    void cancelIo() override { device_->cancelIo(); }
    void cancelIo(unsigned long code) override { device_->cancelIo(code); }

    // True from a frame's first header byte to its last payload byte, so a header cut after two
    // bytes counts as well.
    bool insideFrame() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return headerBytes_ != 0;
    }

private:
    std::shared_ptr<UsbDevice> device_;
    mutable std::mutex mutex_;
    // Header bytes seen of the current frame, 0 to 4: 0 means between frames, 4 means inside the
    // payload.
    int headerBytes_ = 0;
    // Holds the partial length while the header is gathered, then the payload bytes still to be
    // written.
    uint64_t frameLeft_ = 0;
};

std::shared_ptr<TTransport> PrintChannels::tcpSecurityTransport(const std::string& host, int port,
                                                                const uint8_t* key, uint32_t keyLen,
                                                                int sendTimeoutMs, int connectTimeoutMs) {
    auto socket = std::make_shared<TSocket>(host, port, ProtocolLimits::configuration());
    // The connect time-out takes effect in open(), so it has to be set before the caller opens the
    // transport.
    socket->setConnTimeout(connectTimeoutMs);
    socket->setRecvTimeout(kReceiveTimeoutMs);
    socket->setSendTimeout(sendTimeoutMs);
    auto transport = std::make_shared<TSecurityTransport>(socket, key, keyLen);
    transport->setMaxFrameSize(kMaxReplyFrame);
    return transport;
}

// Needs usbSocket_, which the constructor creates for Kind::InBand only. Each transport made here
// has its own key, but they all read and write that one socket.
std::shared_ptr<TTransport> PrintChannels::inBandSecurityTransport(const uint8_t* key,
                                                                   uint32_t keyLen) const {
    auto transport = std::make_shared<TNonblockingSecurityTransport>(usbSocket_, key, keyLen);
    transport->setMaxFrameSize(kMaxReplyFrame);
    return transport;
}

// Keeps a copy of the built-in key, because openSideLink() needs it again long after construction.
// The body uses host_, as host has been moved from by then.
PrintChannels::PrintChannels(Kind kind, std::string host, const FilterSettings::Key& builtinKey,
                             std::shared_ptr<const ClientFactory> clients, int sendTimeoutMs)
    : kind_(kind), host_(std::move(host)), clients_(std::move(clients)), sendTimeoutMs_(sendTimeoutMs),
      builtinKey_(builtinKey) {
    const auto keyLen = static_cast<uint32_t>(builtinKey.size());
    if (kind_ == Kind::Tcp) {
        commandTransport_ = tcpSecurityTransport(host_, kCommandPort, builtinKey.data(), keyLen, sendTimeoutMs_);
    } else {
        // The same object goes to the socket and stays in frameWatch_, so recover() can ask about
        // the very stream the socket writes.
        frameWatch_ = std::make_shared<FrameWatch>(
            std::make_shared<TCupsDevice>(true, kCupsMaxRead, kCupsMaxWrite));
        usbSocket_ = std::make_shared<TNonblockingUsbSocket>(frameWatch_, kUsbReadTimeoutMs, kUsbWriteTimeoutMs,
                                                             kUsbRingSize);
        commandTransport_ = inBandSecurityTransport(builtinKey.data(), keyLen);
    }
    // One protocol and one transport lie under all the command clients, so their calls must follow
    // one another and never overlap.
    const auto protocol = ProtocolLimits::binaryProtocol(commandTransport_);
    userClient_ = clients_->make<qv::rpc::UserServerClient>(multiplexed(protocol, "UserService"), commandTransport_);
    securityClient_ =
        clients_->make<qv::rpc::SecurityServerClient>(multiplexed(protocol, "SecurityService"), commandTransport_);
    printManagementClient_ = clients_->make<qv::rpc::PrintManagementServerClient>(
        multiplexed(protocol, "PrintManagementService"), commandTransport_);
    deviceClient_ =
        clients_->make<qv::rpc::DeviceServerClient>(multiplexed(protocol, "DeviceService"), commandTransport_);
    // Differs from printManagementClient_ only in its deadline, the smaller of 10 seconds and the
    // run's own: 10 for a run with 60, 5 for a run with 5.
    jobStateClient_ = clients_->make<qv::rpc::PrintManagementServerClient>(
        multiplexed(protocol, "PrintManagementService"), commandTransport_, kJobStateTimeoutSeconds);
}

// Harmless after an explicit close(), since transports that are no longer open are skipped.
PrintChannels::~PrintChannels() {
    close();
}

void PrintChannels::openCommandChannel() {
    commandTransport_->open();
}

void PrintChannels::openPrintChannel(const uint8_t* printKey, uint32_t printKeyLen) {
    if (kind_ == Kind::InBand) {
        // Shares the stream the command channel opened.
        printTransport_ = inBandSecurityTransport(printKey, printKeyLen);
        const auto protocol = ProtocolLimits::binaryProtocol(printTransport_);
        printClient_ = clients_->make<qv::rpc::PrintServerClient>(multiplexed(protocol, "PrintService"),
                                                                  printTransport_);
        return;
    }
    // printClient_ is set before open() runs, so hasPrintChannel() tells that the channel was
    // built, not that it is connected.
    printTransport_ = tcpSecurityTransport(host_, kTcpPrintPort, printKey, printKeyLen, sendTimeoutMs_);
    // Old systems serve the print service alone on their print port, not multiplexed.
    printClient_ =
        clients_->make<qv::rpc::PrintServerClient>(ProtocolLimits::binaryProtocol(printTransport_), printTransport_);
    printTransport_->open();
}

void PrintChannels::dropReceived() noexcept {
    const auto drop = [](const std::shared_ptr<TTransport>& transport) {
        try {
            if (transport && transport->isOpen()) {
                apache::thrift::transport::discardReceived(*transport);
            }
        } catch (...) {
            // A link that fails here fails the call that follows, with its own message.
        }
    };
    // Once a side link exists, the calls that end the job go over it, so the job's own channels
    // need no draining.
    if (side_) {
        drop(side_->transport);
        return;
    }
    // A call left behind may still be reading from these transports; draining them here would
    // interfere with it.
    if (abandoned_) {
        return;
    }
    drop(commandTransport_);
    drop(printTransport_);
}

// Dials the command port of host_ whatever kind_ is, so an in-band job needs host_ as well once
// the command port is allowed.
std::unique_ptr<PrintChannels::SideLink> PrintChannels::openSideLink() const {
    // A connection made within a cancel's time waits for the printer no longer than that time.
    int connectTimeoutMs = kConnectTimeoutMs;
    const auto endBy = clients_->endBy();
    // A default time_point means that no end is set, and the full connect time-out applies.
    if (endBy != ClientFactory::Clock::time_point{}) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(endBy - ClientFactory::Clock::now()).count();
        // Milliseconds are truncated, so less than one left counts as none. It must not reach the
        // socket as 0, which TSocket takes as no connect time-out at all.
        if (left <= 0) {
            throw apache::thrift::transport::TTransportException(
                apache::thrift::transport::TTransportException::TIMED_OUT, "no time left to connect");
        }
        // With 1200 ms left the connect may take 1200; with 30000 left it is held to 5000. The
        // bound also makes the narrowing to int lossless.
        connectTimeoutMs = static_cast<int>(std::min<int64_t>(left, kConnectTimeoutMs));
    }
    auto link = std::make_unique<SideLink>();
    link->transport = tcpSecurityTransport(host_, kCommandPort, builtinKey_.data(),
                                           static_cast<uint32_t>(builtinKey_.size()), sendTimeoutMs_,
                                           connectTimeoutMs);
    const auto protocol = ProtocolLimits::binaryProtocol(link->transport);
    link->user = clients_->make<qv::rpc::UserServerClient>(multiplexed(protocol, "UserService"), link->transport);
    link->printManagement = clients_->make<qv::rpc::PrintManagementServerClient>(
        multiplexed(protocol, "PrintManagementService"), link->transport);
    link->jobState = clients_->make<qv::rpc::PrintManagementServerClient>(
        multiplexed(protocol, "PrintManagementService"), link->transport, kJobStateTimeoutSeconds);
    // Opened last: if this throws, the unfinished link is freed and the caller's side_ stays
    // unset.
    link->transport->open();
    return link;
}

void PrintChannels::recover() {
    if (commandPortAllowed_) {
        // Each failure gets a fresh connection: the last one failed, or may still be held.
        if (side_ && side_->transport->isOpen()) {
            // A side link that still reports itself open is kept, so repeated calls do not
            // reconnect.
            return;
        }
        closeIfOpen(side_ ? side_->transport : nullptr);
        // Cleared before the new attempt, so that if connecting throws, the getters do not hand
        // out clients of the closed link.
        side_.reset();
        side_ = openSideLink();
        return;
    }
    // Reached only without the command port: a side link would not need the held transports, but
    // reopening does.
    if (abandoned_) {
        throw LinkGone("the link is held by a call left behind");
    }
    // Closing and reopening does not reset the count in FrameWatch, so a cut frame rules out the
    // stream for later tries too. On TCP frameWatch_ is null and this check is skipped.
    if (frameWatch_ && frameWatch_->insideFrame()) {
        throw LinkGone("a frame was cut half-way on the stream");
    }
    // A new link: a shut one stays shut until it is closed and opened again.
    closeIfOpen(commandTransport_);
    closeIfOpen(printTransport_);
    // Only the command transport is opened again, because the calls that end a job use its
    // services. In-band this reopens the shared stream; on TCP the print connection stays closed.
    commandTransport_->open();
}

void PrintChannels::leaveBehind() noexcept {
    if (side_) {
        // Its worker keeps what it uses alive and closes it; the next recover() connects anew.
        side_.reset();
        return;
    }
    // Nothing clears this again: from here on dropReceived() and close() pass over the job's own
    // transports, and recover() can succeed only through the command port.
    abandoned_ = true;
}

void PrintChannels::close() noexcept {
    if (side_) {
        // The side link is a connection of its own, so it is closed even when the job's channels
        // have been left behind.
        closeIfOpen(side_->transport);
    }
    if (abandoned_) {
        // The call left behind closes them when it returns.
        return;
    }
    closeIfOpen(commandTransport_);
    closeIfOpen(printTransport_);
}
