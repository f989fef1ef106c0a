// The stack of a printer on USB, from the outside in: the non-blocking security transport, Thrift's
// buffered transport, the non-blocking socket and the device, fed by a printer that sends its frames
// in pieces with pauses between them, as printers on USB do.

#include "NonblockingReadAll.h"
#include "TCustomBufferedTransportFactory.h"
#include "TNonblockingSecurityTransport.h"
#include "TNonblockingUsbSocket.h"

#include "CapturedLog.h"
#include "FakeUsbDevice.h"
#include "FrameTestData.h"

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using apache::thrift::transport::nonblockingReadAll;
using apache::thrift::transport::TCustomBufferedTransportFactory;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using frametest::expectTransportError;
using frametest::frame;
using frametest::kKey;
using frametest::pattern;

// The block size and buffer sizes of the USB connectors.
constexpr uint32_t kBlock = 8192;
// Short enough for a cut-off frame to fail fast, long beside the pauses between pieces.
constexpr int kReadTimeoutMs = 400;
constexpr std::chrono::milliseconds kGap(50);

// Sends the pieces from a thread of its own, one after another with a pause before each.
class DribblingPrinter {
public:
    DribblingPrinter(FakeUsbDevice& device, std::vector<std::string> pieces, std::chrono::milliseconds gap)
        : thread_([&device, pieces = std::move(pieces), gap] {
              for (const std::string& piece : pieces) {
                  std::this_thread::sleep_for(gap);
                  device.feed(FakeUsbDevice::Bytes(piece.begin(), piece.end()));
              }
          }) {}
    ~DribblingPrinter() { thread_.join(); }
    DribblingPrinter(const DribblingPrinter&) = delete;
    DribblingPrinter& operator=(const DribblingPrinter&) = delete;

private:
    std::thread thread_;
};

// The security transport with a header wait that fails a broken test in seconds, not minutes.
class SecurityTransport : public TNonblockingSecurityTransport {
public:
    explicit SecurityTransport(std::shared_ptr<TTransport> inner)
        : TNonblockingSecurityTransport(std::move(inner), kKey, sizeof kKey) {
        headerTimeout_ = std::chrono::seconds(5);
    }
};

std::vector<std::string> cut(const std::string& bytes, const std::vector<size_t>& at) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t to : at) {
        pieces.push_back(bytes.substr(from, to - from));
        from = to;
    }
    pieces.push_back(bytes.substr(from));
    return pieces;
}

struct StackCase {
    bool nonblockingDevice; // the socket calls the device directly; else its worker threads do
    bool buffered;          // the libusb form of the connector; the device-file form has no buffer
};

std::string nameOf(const StackCase& c) {
    return std::string(c.nonblockingDevice ? "Direct" : "Threaded") +
           (c.buffered ? "Buffered" : "Unbuffered");
}

void PrintTo(const StackCase& c, std::ostream* out) {
    *out << nameOf(c);
}

class UsbFrameStack : public ::testing::TestWithParam<StackCase> {
protected:
    void SetUp() override {
        device = std::make_shared<FakeUsbDevice>(GetParam().nonblockingDevice, kBlock, kBlock);
        socket = std::make_shared<TNonblockingUsbSocket>(device, kReadTimeoutMs, kReadTimeoutMs, 4194304);
        std::shared_ptr<TTransport> inner = socket;
        if (GetParam().buffered) {
            inner = TCustomBufferedTransportFactory(kBlock, kBlock).getTransport(socket);
        }
        security = std::make_unique<SecurityTransport>(inner);
        security->open();
    }
    void TearDown() override { security->close(); }

    std::string readMessage(size_t len) {
        std::string out(len, '\0');
        security->readAll(reinterpret_cast<uint8_t*>(&out[0]), static_cast<uint32_t>(len));
        return out;
    }

    // Declared first: the socket's workers log as they stop.
    CapturedLog log;
    std::shared_ptr<FakeUsbDevice> device;
    std::shared_ptr<TNonblockingUsbSocket> socket;
    std::unique_ptr<SecurityTransport> security;
};

INSTANTIATE_TEST_SUITE_P(Stacks, UsbFrameStack,
                         ::testing::Values(StackCase{true, true}, StackCase{false, true},
                                           StackCase{true, false}, StackCase{false, false}),
                         [](const auto& info) { return nameOf(info.param); });

TEST_P(UsbFrameStack, ReadsAFrameThatArrivesInPieces) {
    const std::string message = pattern(300, 7);
    const std::string bytes = frame(message);
    struct Cut {
        const char* what;
        std::vector<size_t> at;
    };
    const std::vector<Cut> cuts = {
        {"header, then body", {4}},
        {"inside the header", {2}},
        {"inside the body", {4 + 100}},
        {"header and some body, then the rest", {50}},
        {"many small pieces", {1, 3, 4, 17, 33, 100, 200, 250, 300}},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        DribblingPrinter printer(*device, cut(bytes, c.at), kGap);
        EXPECT_EQ(readMessage(message.size()), message);
    }
}

TEST_P(UsbFrameStack, KeepsTheStartOfTheNextFrameThatArrivesWithTheEndOfThisOne) {
    const std::string first = pattern(100, 1);
    const std::string second = pattern(40, 2);
    const std::string bytes = frame(first) + frame(second);
    DribblingPrinter printer(*device, cut(bytes, {30, frame(first).size() + 10}), kGap);
    EXPECT_EQ(readMessage(first.size()), first);
    EXPECT_EQ(readMessage(second.size()), second);
}

TEST_P(UsbFrameStack, GivesUpOnAFrameCutOffOnceTheSocketsReadTimeOutPasses) {
    const std::string bytes = frame(pattern(100, 3));
    DribblingPrinter printer(*device, {bytes.substr(0, 2), bytes.substr(2, 40)}, kGap);
    uint8_t buf[16];
    expectTransportError([&] { security->read(buf, sizeof buf); }, TTransportException::TIMED_OUT,
                         "read timeout.");
}

// What the stack had read ahead on a link belongs to that link: a call on the reopened link must
// read the printer's new reply, whatever the last link left behind in any layer.
TEST_P(UsbFrameStack, ReopenedLinkReadsOnlyTheNewLinksReply) {
    const std::string answered = pattern(100, 5);
    const std::string fresh = pattern(60, 6);
    const std::string freshFrame = frame(fresh);
    struct Leftover {
        const char* what;
        std::string sent;
        bool firstCallFails;
    };
    const std::vector<Leftover> leftovers = {
        {"a bad length with bytes after it", frametest::header(0x10000010) + frame(pattern(40, 7)), true},
        {"one reply too many", frame(answered) + frame(pattern(80, 8)), false},
    };
    for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(leftover.what);
        device->feed(FakeUsbDevice::Bytes(leftover.sent.begin(), leftover.sent.end()));
        if (leftover.firstCallFails) {
            expectTransportError([&] { readMessage(16); }, TTransportException::CORRUPTED_DATA,
                                 "Received an oversized frame");
        } else {
            EXPECT_EQ(readMessage(answered.size()), answered);
        }
        security->close();
        // Only what the stack itself took in can reach the next link.
        device->discardPending();
        security->open();
        device->feed(FakeUsbDevice::Bytes(freshFrame.begin(), freshFrame.end()));
        EXPECT_EQ(readMessage(fresh.size()), fresh);
    }
}

// The USB debugging console reads its packets straight off the buffered transport.
class BufferedUsbChannel : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        device = std::make_shared<FakeUsbDevice>(GetParam(), kBlock, kBlock);
        socket = std::make_shared<TNonblockingUsbSocket>(device, kReadTimeoutMs, kReadTimeoutMs, 4194304);
        channel = TCustomBufferedTransportFactory(kBlock, kBlock).getTransport(socket);
        channel->open();
    }
    void TearDown() override { channel->close(); }

    CapturedLog log;
    std::shared_ptr<FakeUsbDevice> device;
    std::shared_ptr<TNonblockingUsbSocket> socket;
    std::shared_ptr<TTransport> channel;
};

INSTANTIATE_TEST_SUITE_P(Modes, BufferedUsbChannel, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

TEST_P(BufferedUsbChannel, ReadsExactlyTheBytesAskedForWhenTheyArriveInPieces) {
    const std::string packet = pattern(60, 4);
    const std::string after = "next";
    DribblingPrinter printer(*device,
                             {packet.substr(0, 10), packet.substr(10, 25), packet.substr(35) + after}, kGap);
    std::string got(packet.size(), '\0');
    EXPECT_EQ(
        nonblockingReadAll(*channel, reinterpret_cast<uint8_t*>(&got[0]), static_cast<uint32_t>(got.size())),
        packet.size());
    EXPECT_EQ(got, packet);
    std::string rest(after.size(), '\0');
    nonblockingReadAll(*channel, reinterpret_cast<uint8_t*>(&rest[0]), static_cast<uint32_t>(rest.size()));
    EXPECT_EQ(rest, after) << "bytes past the read stay for the next one";
}

TEST_P(BufferedUsbChannel, GivesUpWithTheSocketsTimeOutWhenNothingMoreArrives) {
    device->feed({1, 2, 3});
    uint8_t buf[8];
    expectTransportError([&] { nonblockingReadAll(*channel, buf, sizeof buf); },
                         TTransportException::TIMED_OUT, "read timeout.");
}

TEST(NonblockingReadAll, IsThePlainReadAllOfATransportWithoutBuffer) {
    TMemoryBuffer wire;
    wire.write(reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t buf[4];
    expectTransportError([&] { nonblockingReadAll(wire, buf, sizeof buf); }, TTransportException::END_OF_FILE,
                         "No more data to read.");
}

} // namespace
