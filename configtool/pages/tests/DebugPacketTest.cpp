// The USB debug packet: its bytes, and reading from a stream with stray bytes, bad packets and
// no data.

#include "DebugPacket.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TVirtualTransport.h>

using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportDefaults;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TVirtualTransport;

namespace {

std::shared_ptr<TMemoryBuffer> stream(const std::string& bytes) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

// A stream that keeps the largest read it was asked for: what a reader made room for.
class AskedReads : public apache::thrift::transport::TVirtualTransport<AskedReads> {
public:
    explicit AskedReads(const std::string& bytes) : inner(stream(bytes)) {}
    uint32_t read(uint8_t* buf, uint32_t len) {
        largest = std::max(largest, len);
        return inner->read(buf, len);
    }
    void write(const uint8_t*, uint32_t) {}

    uint32_t largest = 0;

private:
    std::shared_ptr<TMemoryBuffer> inner;
};

std::string packet(uint16_t command, uint32_t param, const std::string& payload) {
    return DebugPacket(nullptr).encode(command, param, payload);
}

// A channel that gives what it was fed and then times out, as a USB channel does after its read
// time-out of silence; after many time-outs in a row it ends, so that a reader that would wait
// for ever shows up as a failure.
class SilentChannel : public TVirtualTransport<SilentChannel, TTransportDefaults> {
public:
    std::string bytes;
    int timeOuts = 0;

    uint32_t read(uint8_t* buf, uint32_t len) {
        if (bytes.empty()) {
            if (++timeOuts > 100) {
                throw TTransportException(TTransportException::END_OF_FILE, "No more data to read.");
            }
            throw TTransportException(TTransportException::TIMED_OUT, "read timeout.");
        }
        const uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(bytes.size()));
        std::copy_n(bytes.begin(), n, buf);
        bytes.erase(0, n);
        return n;
    }
};

} // namespace

TEST(DebugPacketTest, EncodingGivesTheFrame) {
    const std::string ls = packet(3, 7, R"({"command":"ls"})");
    ASSERT_EQ(ls.size(), 36u);
    EXPECT_EQ(ls.substr(0, 14), std::string("QMVB\x00\x03\x00\x00\x00\x07\x00\x00\x00\x10", 14));
    EXPECT_EQ(ls.substr(14, 16), R"({"command":"ls"})");
    EXPECT_EQ(ls.substr(30), std::string("\xff\xffQMVE"));
    const std::string empty = packet(1, 0, "");
    ASSERT_EQ(empty.size(), 20u);
    EXPECT_EQ(empty.substr(10, 4), std::string(4, '\0'));

    auto buffer = stream("");
    DebugPacket writer(buffer);
    EXPECT_TRUE(writer.write(2, 9, R"({"timeout":30})"));
    EXPECT_EQ(buffer->getBufferAsString(), packet(2, 9, R"({"timeout":30})"));
}

TEST(DebugPacketTest, StrayBytesBeforeAPacketAreSkipped) {
    for (const std::string stray : {"", "x", "xy", "xyz", "wxyz", "QMV"}) {
        DebugPacket reader(stream(stray + packet(3, 5, R"({"output":"ok"})")));
        uint64_t count = 0;
        ASSERT_TRUE(reader.read(count)) << stray;
        EXPECT_EQ(reader.command(), 3);
        EXPECT_EQ(reader.param(), 5u);
        EXPECT_EQ(reader.payload(), R"({"output":"ok"})");
        EXPECT_EQ(count, stray.size() + 35);
    }
    DebugPacket reader(stream("abcd" + packet(1, 1, "{}")));
    uint64_t count = 0;
    ASSERT_TRUE(reader.read(count));
    EXPECT_EQ(count, 26u);
}

TEST(DebugPacketTest, ABadPacketDoesNotHideTheRepliesAfterIt) {
    std::string wrongEnd = packet(3, 1, R"({"output":"a"})");
    wrongEnd.replace(wrongEnd.size() - 4, 4, "QMVX");
    std::string wrongBytes = packet(3, 2, R"({"output":"b"})");
    wrongBytes.replace(wrongBytes.size() - 6, 2, "\x01\x02");
    // Claims more payload than it carries: the next packet lies inside what it claims.
    std::string cut = packet(3, 3, R"({"output":"c"})");
    cut.replace(10, 4, std::string("\x00\x00\x00\x40", 4));
    std::string huge = packet(3, 4, "{}");
    huge.replace(10, 4, "\xff\xff\xff\xff");
    const std::string good = packet(3, 9, R"({"output":"z"})");

    struct Case {
        std::string bad;
        bool badReads;
    };
    const Case cases[] = {{wrongEnd, false}, {wrongBytes, true}, {cut, false}, {huge, false}};
    for (const Case& entry : cases) {
        auto transport = stream(entry.bad + good + std::string(64, '\0'));
        auto backlog = std::make_shared<std::string>();
        DebugPacket first(transport, backlog);
        EXPECT_EQ(first.read(), entry.badReads);
        if (!entry.badReads) {
            DebugPacket next(transport, backlog);
            ASSERT_TRUE(next.read());
            EXPECT_EQ(next.param(), 9u);
            EXPECT_EQ(next.payload(), R"({"output":"z"})");
        }
    }
}

TEST(DebugPacketTest, AnEmptyTransportRaisesEndOfFile) {
    DebugPacket reader(stream(""));
    try {
        reader.read();
        FAIL() << "no exception";
    } catch (const TTransportException& error) {
        EXPECT_EQ(error.getType(), TTransportException::END_OF_FILE);
    }
}

TEST(DebugPacketTest, ASilentChannelEndsTheReadAtItsTimeOut) {
    auto channel = std::make_shared<SilentChannel>();
    auto backlog = std::make_shared<std::string>();
    DebugPacket first(channel, backlog);
    try {
        first.read();
        FAIL() << "no exception";
    } catch (const TTransportException& error) {
        EXPECT_EQ(error.getType(), TTransportException::TIMED_OUT);
    }
    EXPECT_EQ(channel->timeOuts, 1);
    // A reply that comes later is read by the next packet.
    channel->bytes = packet(3, 4, R"({"output":"late"})");
    DebugPacket next(channel, backlog);
    ASSERT_TRUE(next.read());
    EXPECT_EQ(next.param(), 4u);
    EXPECT_EQ(next.payload(), R"({"output":"late"})");
}

TEST(DebugPacketTest, ThePayloadIsTakenAsItArrivesNotAsItIsClaimed) {
    // A long reply comes whole.
    const std::string payload(3 * DebugPacket::kReadStep + 5, 'x');
    auto whole = std::make_shared<AskedReads>(packet(3, 1, payload));
    DebugPacket reader(whole);
    ASSERT_TRUE(reader.read());
    EXPECT_EQ(reader.payload(), payload);
    EXPECT_LE(whole->largest, DebugPacket::kReadStep);

    // A header that claims the largest payload in front of a few bytes: no room is made for bytes
    // that never come.
    std::string claim = packet(3, 2, "{}");
    claim.replace(10, 4, std::string("\x01\x00\x00\x00", 4));
    auto shortStream = std::make_shared<AskedReads>(claim);
    DebugPacket cut(shortStream);
    EXPECT_THROW(cut.read(), TTransportException);
    EXPECT_LE(shortStream->largest, DebugPacket::kReadStep);
}
