#include "PrintChannels.h"

#include <ProtocolLimits.h>
#include <TCupsDevice.h>
#include <TNonblockingSecurityTransport.h>
#include <TNonblockingUsbSocket.h>
#include <TSecurityTransport.h>

#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TSocket.h>

#include <algorithm>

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

std::shared_ptr<TProtocol> multiplexed(const std::shared_ptr<TProtocol>& protocol, const char* service) {
    auto mux = std::make_shared<TMultiplexedProtocol>(protocol, service);
    ProtocolLimits::apply(*mux);
    return mux;
}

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

std::shared_ptr<TTransport> PrintChannels::tcpSecurityTransport(const std::string& host, int port,
                                                                const uint8_t* key, uint32_t keyLen,
                                                                int sendTimeoutMs) {
    auto socket = std::make_shared<TSocket>(host, port, ProtocolLimits::configuration());
    socket->setConnTimeout(kConnectTimeoutMs);
    socket->setRecvTimeout(kReceiveTimeoutMs);
    socket->setSendTimeout(sendTimeoutMs);
    auto transport = std::make_shared<TSecurityTransport>(socket, key, keyLen);
    transport->setMaxFrameSize(kMaxReplyFrame);
    return transport;
}

std::shared_ptr<TTransport> PrintChannels::inBandSecurityTransport(const uint8_t* key,
                                                                   uint32_t keyLen) const {
    auto transport = std::make_shared<TNonblockingSecurityTransport>(usbSocket_, key, keyLen);
    transport->setMaxFrameSize(kMaxReplyFrame);
    return transport;
}

PrintChannels::PrintChannels(Kind kind, std::string host, const FilterSettings::Key& builtinKey,
                             int sendTimeoutMs, int callTimeoutSeconds)
    : kind_(kind), host_(std::move(host)), sendTimeoutMs_(sendTimeoutMs),
      callTimeoutSeconds_(callTimeoutSeconds) {
    const auto keyLen = static_cast<uint32_t>(builtinKey.size());
    if (kind_ == Kind::Tcp) {
        commandTransport_ =
            tcpSecurityTransport(host_, kCommandPort, builtinKey.data(), keyLen, sendTimeoutMs_);
    } else {
        auto device = std::make_shared<TCupsDevice>(true, kCupsMaxRead, kCupsMaxWrite);
        usbSocket_ = std::make_shared<TNonblockingUsbSocket>(device, kUsbReadTimeoutMs, kUsbWriteTimeoutMs,
                                                             kUsbRingSize);
        commandTransport_ = inBandSecurityTransport(builtinKey.data(), keyLen);
    }
    const auto protocol = ProtocolLimits::binaryProtocol(commandTransport_);
    userClient_ = makeClient<qv::rpc::UserServerClient>(multiplexed(protocol, "UserService"),
                                                        commandTransport_, callTimeoutSeconds_);
    securityClient_ = makeClient<qv::rpc::SecurityServerClient>(multiplexed(protocol, "SecurityService"),
                                                                commandTransport_, callTimeoutSeconds_);
    printManagementClient_ = makeClient<qv::rpc::PrintManagementServerClient>(
        multiplexed(protocol, "PrintManagementService"), commandTransport_, callTimeoutSeconds_);
    deviceClient_ = makeClient<qv::rpc::DeviceServerClient>(multiplexed(protocol, "DeviceService"),
                                                            commandTransport_, callTimeoutSeconds_);
    jobStateClient_ = makeClient<qv::rpc::PrintManagementServerClient>(
        multiplexed(protocol, "PrintManagementService"), commandTransport_,
        std::min(callTimeoutSeconds_, kJobStateTimeoutSeconds));
}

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
        printClient_ = makeClient<qv::rpc::PrintServerClient>(multiplexed(protocol, "PrintService"),
                                                              printTransport_, callTimeoutSeconds_);
        return;
    }
    printTransport_ = tcpSecurityTransport(host_, kTcpPrintPort, printKey, printKeyLen, sendTimeoutMs_);
    // Old systems serve the print service alone on their print port, not multiplexed.
    printClient_ = makeClient<qv::rpc::PrintServerClient>(ProtocolLimits::binaryProtocol(printTransport_),
                                                          printTransport_, callTimeoutSeconds_);
    printTransport_->open();
}

void PrintChannels::dropReceived() noexcept {
    for (const auto& transport : {commandTransport_, printTransport_}) {
        try {
            if (transport && transport->isOpen()) {
                apache::thrift::transport::discardReceived(*transport);
            }
        } catch (...) {
            // A link that fails here fails the call that follows, with its own message.
        }
    }
}

void PrintChannels::reopenCommandChannel() {
    if (!commandTransport_->isOpen()) {
        commandTransport_->open();
    }
}

void PrintChannels::close() noexcept {
    closeIfOpen(commandTransport_);
    closeIfOpen(printTransport_);
}
