// The system's client calling a processor over the stack of a printer on USB (security transport,
// buffered transport, non-blocking socket, device), with replies that come back in pieces.

#include "ServiceTestSupport.h"

#include "TNonblockingUsbSocket.h"
#include "UsbDevice.h"

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace rpc {
namespace test {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::UsbDevice;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlock = 8192;

// A printer on USB whose far side is a TCP connection to a loopback server. What the host writes
// goes to the server at once; the server's bytes come back at most `piece` at a time, and for `gap`
// after each piece a read finds nothing, as a printer's bulk endpoint answers.
class DribblingUsbPrinter : public UsbDevice {
public:
    DribblingUsbPrinter(int port, bool nonblocking, uint32_t piece, std::chrono::milliseconds gap)
        : UsbDevice(nonblocking, kBlock, kBlock), port_(port), piece_(piece), gap_(gap) {}
    ~DribblingUsbPrinter() override { DribblingUsbPrinter::close(); }

    int open() override {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close();
            return -1;
        }
        open_ = true;
        return 0;
    }
    int close() override {
        open_ = false;
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return 0;
    }
    bool isOpen() const override { return open_; }
    int flush() override { return 0; }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    int64_t read(uint8_t* buf, uint32_t len) override {
        if (!open_ || len > maxRead) {
            return -1;
        }
        if (Clock::now() - lastPiece_ < gap_) {
            return 0;
        }
        const ssize_t n = ::recv(fd_, buf, std::min(len, piece_), MSG_DONTWAIT);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        if (n == 0) {
            return -1; // the server hung up
        }
        lastPiece_ = Clock::now();
        ++pieces;
        return n;
    }
    int64_t write(const uint8_t* buf, uint32_t len) override {
        if (!open_ || len > maxWrite) {
            return -1;
        }
        for (uint32_t sent = 0; sent < len;) {
            const ssize_t n = ::send(fd_, buf + sent, len - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return -1;
            }
            sent += static_cast<uint32_t>(n);
        }
        return len;
    }

    std::atomic<int> pieces{0};

private:
    const int port_;
    const uint32_t piece_;
    const std::chrono::milliseconds gap_;
    int fd_ = -1;
    std::atomic<bool> open_{false};
    Clock::time_point lastPiece_{};
};

struct UsbCase {
    bool nonblocking;
    uint32_t piece;
    std::chrono::milliseconds gap;
};

std::string nameOf(const UsbCase& c) {
    return std::string(c.nonblocking ? "Direct" : "Threaded") + std::to_string(c.piece) + "BytePieces" +
           std::to_string(c.gap.count()) + "msApart";
}

void PrintTo(const UsbCase& c, std::ostream* out) {
    *out << nameOf(c);
}

class ServiceCallOverUsb : public ::testing::TestWithParam<UsbCase> {};

INSTANTIATE_TEST_SUITE_P(Printers, ServiceCallOverUsb,
                         ::testing::Values(UsbCase{true, 16, std::chrono::milliseconds(50)},
                                           UsbCase{false, 16, std::chrono::milliseconds(50)},
                                           UsbCase{true, 3, std::chrono::milliseconds(2)},
                                           UsbCase{false, 3, std::chrono::milliseconds(2)}),
                         [](const auto& info) { return nameOf(info.param); });

TEST_P(ServiceCallOverUsb, ReadsRepliesThatArriveInPieces) {
    LoopbackServer server(std::make_shared<UserServerProcessor>(std::make_shared<EchoHandler>()),
                          securedStack);
    auto printer = std::make_shared<DribblingUsbPrinter>(server.port(), GetParam().nonblocking,
                                                         GetParam().piece, GetParam().gap);
    auto socket = std::make_shared<TNonblockingUsbSocket>(printer, 3000, 3000, 4194304);
    auto transport = nonblockingSecuredStack(std::make_shared<TBufferedTransport>(socket, kBlock, kBlock));
    transport->open();
    UserServerClient client(std::make_shared<TBinaryProtocol>(transport), 20);

    // Two calls: the second reply must not be confused by anything left of the first.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        model::RequestContext request;
        request.__set_loginArgs(model::LoginArgs());
        model::ResponseContext response;
        ASSERT_NO_THROW(client.login(response, request));
        const auto fields = fieldsOf(response);
        ASSERT_EQ(idsOf(fields), std::vector<int16_t>{1});
        EXPECT_EQ(fields[0].resultCode, kEchoBase + 1);
    }
    EXPECT_GT(printer->pieces, 4) << "the replies came in pieces";
    transport->close();
}

} // namespace
} // namespace test
} // namespace rpc
} // namespace qv
