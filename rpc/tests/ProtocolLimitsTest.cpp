// Lengths and counts in a reply decide what the reader allocates before the bytes arrive: with the
// limits applied, hostile values must fail fast with a typed exception and a small allocation.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "ModelTestSupport.h"
#include "ProtocolLimits.h"

// Records the largest single allocation so that a test can tell a refused length from one that
// was allocated first and failed later.
namespace {
std::atomic<std::size_t> largestAllocation{0};
}

void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Kept out of line: inlined, the compiler would pair the free with a standard new and warn.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace m = qv::rpc::model;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;
using qv::rpc::ProtocolLimits;
using qv::rpc::test::bufferHolding;
using qv::rpc::test::bytesFromHex;

constexpr std::size_t kSmallAllocation = 1024 * 1024;

// The ways a program gets a limited protocol.
struct ProtocolMaker {
    const char* what;
    std::function<std::shared_ptr<TProtocol>(std::shared_ptr<TMemoryBuffer>)> make;
    // Bounded by the reply frame alone, not by the blocks the printer exchanges.
    bool wholeFrames = false;
};

const ProtocolMaker kMakers[] = {
    {"binaryProtocol", [](auto buffer) { return ProtocolLimits::binaryProtocol(buffer); }},
    {"apply",
     [](auto buffer) {
         auto protocol = std::make_shared<TBinaryProtocol>(buffer);
         ProtocolLimits::apply(*protocol);
         return protocol;
     }},
    {"binaryProtocolFactory",
     [](auto buffer) { return ProtocolLimits::binaryProtocolFactory()->getProtocol(buffer); }},
    {"replyProtocol", [](auto buffer) { return ProtocolLimits::replyProtocol(buffer); }, true},
};

template <typename T> void readAs(TProtocol& protocol) {
    T value;
    value.read(&protocol);
}

void readReplyHeader(TProtocol& protocol) {
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t seqid;
    protocol.readMessageBegin(name, type, seqid);
}

struct HostileCase {
    const char* what;
    void (*read)(TProtocol&);
    std::string bytes;
    TProtocolException::TProtocolExceptionType expected;
    // Refused by a reader bounded by the reply frame as well: beyond any frame, or malformed.
    bool pastEveryFrame = true;
};

std::string hex(const char* text) {
    return bytesFromHex(text);
}

// Nested structures in an unknown field: the reader skips them one level deeper each time.
std::string loginArgsWithNestedUnknownField(int depth) {
    std::string bytes = hex("0B 00 01 00 00 00 01 61 0B 00 02 00 00 00 00 0C 00 63");
    for (int i = 0; i < depth; ++i) {
        bytes += hex("0C 00 01");
    }
    bytes += std::string(depth + 2, '\0');
    return bytes;
}

TEST(ProtocolLimits, RefusesHostileLengthsBeforeAllocatingThem) {
    const HostileCase cases[] = {
        {"1 GiB token in a login reply", readAs<m::LoginResponse>,
         hex("08 00 01 00 00 00 00 0B 00 02 40 00 00 00 41 42 43 00"), TProtocolException::SIZE_LIMIT},
        {"2 GiB - 1 result message", readAs<m::LoginResponse>,
         hex("08 00 01 00 00 00 00 0B 00 04 7F FF FF FF 41 00"), TProtocolException::SIZE_LIMIT},
        {"negative string length", readAs<m::LoginResponse>,
         hex("08 00 01 00 00 00 00 0B 00 02 FF FF FF F0 00"), TProtocolException::NEGATIVE_SIZE},
        {"job block one byte above the string limit", readAs<m::SubmitJobDataArgs>,
         hex("0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0A 00 03 00 00 00 00 00 00 00 00 0B 00 04 01 00 00 "
             "01"),
         TProtocolException::SIZE_LIMIT, false},
        {"1 GiB unknown string field that is only skipped", readAs<m::LoginResponse>,
         hex("08 00 01 00 00 00 00 0B 00 63 40 00 00 00 00"), TProtocolException::SIZE_LIMIT},
        {"2^30 modules asked for", readAs<m::GetVersionArgs>, hex("0F 00 01 08 40 00 00 00 00 00 00 02"),
         TProtocolException::SIZE_LIMIT},
        {"2^31 - 1 version entries", readAs<m::GetVersionResponse>,
         hex("08 00 01 00 00 00 00 0D 00 02 08 0B 7F FF FF FF 00 00 00 00"), TProtocolException::SIZE_LIMIT},
        {"2^30 printer errors", readAs<m::GetPrinterStatusResponse>,
         hex("08 00 01 00 00 00 00 0F 00 03 08 40 00 00 00 00 00 00 02"), TProtocolException::SIZE_LIMIT},
        {"unknown list of 2^30 strings", readAs<m::LoginResponse>,
         hex("08 00 01 00 00 00 00 0F 00 63 0B 40 00 00 00 00 00 00 01 41"), TProtocolException::SIZE_LIMIT},
        {"negative list count", readAs<m::GetVersionArgs>, hex("0F 00 01 08 80 00 00 00"),
         TProtocolException::NEGATIVE_SIZE},
        {"1 GiB method name in a reply header", readReplyHeader, hex("80 01 00 02 40 00 00 00 6C 6F"),
         TProtocolException::SIZE_LIMIT},
        {"1 GiB method name in an old-style header", readReplyHeader, hex("40 00 00 00 6C 6F"),
         TProtocolException::SIZE_LIMIT},
        {"unknown structures nested 80 deep", readAs<m::LoginArgs>, loginArgsWithNestedUnknownField(80),
         TProtocolException::DEPTH_LIMIT},
        {"envelope whose member hides structures 80 deep", readAs<m::ResponseContext>,
         hex("0C 00 01 08 00 01 00 00 00 00") + loginArgsWithNestedUnknownField(80).substr(15),
         TProtocolException::DEPTH_LIMIT},
    };
    for (const auto& maker : kMakers) {
        for (const auto& c : cases) {
            if (maker.wholeFrames && !c.pastEveryFrame) {
                continue;
            }
            SCOPED_TRACE(std::string(maker.what) + ": " + c.what);
            auto protocol = maker.make(bufferHolding(c.bytes));
            largestAllocation = 0;
            try {
                c.read(*protocol);
                ADD_FAILURE() << "read without error";
            } catch (const TProtocolException& e) {
                EXPECT_EQ(e.getType(), c.expected) << e.what();
            } catch (const apache::thrift::TException& e) {
                ADD_FAILURE() << "failed otherwise: " << e.what();
            }
            EXPECT_LT(largestAllocation.load(), kSmallAllocation);
        }
    }
}

TEST(ProtocolLimits, AcceptsTheLargestBlocksThePrinterExchanges) {
    const std::string firmwareBlock(4 * 1024 * 1024, '\xA5');
    m::FactoryFunctionArgs upload;
    upload.__set_functionName("upload");
    upload.__set_inputParamData(firmwareBlock);
    m::RequestContext request;
    request.__set_factoryFunctionArgs(upload);

    m::SubmitJobDataArgs job;
    job.__set_blockData(std::string(409600, '\0'));
    request.__set_submitJobDataArgs(job);

    m::UpgradeArgs atLimit;
    atLimit.__set_blockData(std::string(ProtocolLimits::kStringSizeLimit, 'u'));
    request.__set_upgradeArgs(atLimit);

    for (const auto& maker : kMakers) {
        SCOPED_TRACE(maker.what);
        auto buffer = std::make_shared<TMemoryBuffer>(ProtocolLimits::configuration());
        auto protocol = maker.make(buffer);
        request.write(protocol.get());
        m::RequestContext back;
        back.read(protocol.get());
        EXPECT_TRUE(back == request);
    }
}

// A busy printer's log reply is larger than any block it exchanges: the reply protocol reads
// every field a frame can carry, where the other readers stop at the block limit.
TEST(ProtocolLimits, ReplyProtocolReadsFieldsLargerThanTheBlockLimit) {
    m::QueryLogResponse reply;
    reply.__set_result(std::string(ProtocolLimits::kStringSizeLimit + 4 * 1024 * 1024, 'n'));
    auto written = std::make_shared<TMemoryBuffer>();
    reply.write(ProtocolLimits::replyProtocol(written).get());
    const std::string bytes = written->getBufferAsString();

    m::QueryLogResponse back;
    back.read(ProtocolLimits::replyProtocol(bufferHolding(bytes)).get());
    EXPECT_TRUE(back == reply);
    try {
        m::QueryLogResponse refused;
        refused.read(ProtocolLimits::binaryProtocol(bufferHolding(bytes)).get());
        ADD_FAILURE() << "read without error";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
    }
}

// Thrift counts the strings of a message against its transport's own budget, 100 MiB unless
// configured, which the security transport keeps; a reply may fill a larger frame.
TEST(ProtocolLimits, ReplyProtocolLiftsTheTransportsMessageBudgetToTheFrame) {
    m::QueryLogResponse reply;
    reply.__set_result(std::string(2 * 1024 * 1024, 'n'));
    // A transport whose budget, 1 MiB, stands for one below the frame limit.
    auto buffer =
        std::make_shared<TMemoryBuffer>(std::make_shared<apache::thrift::TConfiguration>(1024 * 1024));
    auto protocol = ProtocolLimits::replyProtocol(buffer);
    reply.write(protocol.get());
    // A message boundary, where the transport's budget starts afresh (a new frame does the same).
    buffer->readEnd();
    m::QueryLogResponse back;
    EXPECT_NO_THROW(back.read(protocol.get()));
    EXPECT_TRUE(back == reply);
}

// The security transport reads a reply frame from its socket with one read of the whole frame.
TEST(ProtocolLimits, ConfiguredSocketReadsAWholeFrameInOnePiece) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string frame(40 * 1024 * 1024, 'f');
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < frame.size()) {
            const ssize_t n = ::send(fds[1], frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    std::string received(frame.size(), '\0');
    {
        TSocket socket(fds[0], ProtocolLimits::configuration());
        EXPECT_NO_THROW(
            socket.readAll(reinterpret_cast<uint8_t*>(&received[0]), static_cast<uint32_t>(received.size())));
        socket.close();
    }
    writer.join();
    EXPECT_TRUE(received == frame);
}

TEST(ProtocolLimits, MultiplexedProtocolCountsDepthWithTheSameLimit) {
    auto buffer = bufferHolding(loginArgsWithNestedUnknownField(80));
    auto inner = ProtocolLimits::binaryProtocol(buffer);
    apache::thrift::protocol::TMultiplexedProtocol multiplexed(inner, "UserService");
    ProtocolLimits::apply(multiplexed);
    EXPECT_EQ(multiplexed.getRecursionLimit(), static_cast<uint32_t>(ProtocolLimits::kRecursionLimit));
    m::LoginArgs args;
    try {
        args.read(&multiplexed);
        ADD_FAILURE() << "read without error";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::DEPTH_LIMIT);
    }
}

TEST(ProtocolLimits, ConfigurationBoundsFramesOfTransportsThatUseIt) {
    const auto config = ProtocolLimits::configuration();
    EXPECT_EQ(config->getRecursionLimit(), ProtocolLimits::kRecursionLimit);
    EXPECT_GT(config->getMaxFrameSize(), ProtocolLimits::kStringSizeLimit);

    // A frame header announcing 1 GiB.
    auto framed = std::make_shared<TFramedTransport>(bufferHolding(hex("40 00 00 00 01 02 03")), config);
    uint8_t byte;
    largestAllocation = 0;
    EXPECT_THROW(framed->read(&byte, 1), TTransportException);
    EXPECT_LT(largestAllocation.load(), kSmallAllocation);

    // A protocol over a configured transport takes its depth limit from it.
    TBinaryProtocol protocol(std::make_shared<TMemoryBuffer>(config));
    EXPECT_EQ(protocol.getRecursionLimit(), static_cast<uint32_t>(ProtocolLimits::kRecursionLimit));
}

} // namespace
