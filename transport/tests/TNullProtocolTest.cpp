/*
 * Checks a protocol whose one working operation here is readBinary: a call makes a single read of
 * the transport below, takes at most 8192 bytes and replaces the string with what came. The cases
 * feed it from a memory buffer or from a transport that plays scripted pieces, and compare both
 * the returned count and the string. The other reads and writes tried must fail as not
 * implemented, with a message that tells the two directions apart. A last case runs two protocols
 * at once, each on its own buffer.
 */
#include "TNullProtocol.h"

#include "ScriptedTransport.h"

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using apache::thrift::protocol::TNullProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

namespace {

std::shared_ptr<TMemoryBuffer> bufferHolding(const std::string& bytes) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

TEST(TNullProtocol, ReadBinaryHandsOverOneReadOfAtMost8192Bytes) {
    std::string input(10000, '\0');
    for (size_t i = 0; i < input.size(); ++i) {
        // The cast keeps the low byte, and since 7 is odd the values pass through all 256 byte
        // values before they repeat, zero and those above 127 included.
        input[i] = static_cast<char>(i * 7);
    }
    TNullProtocol protocol(bufferHolding(input));
    std::string got;
    ASSERT_EQ(protocol.readBinary(got), 8192u);
    EXPECT_TRUE(got == input.substr(0, 8192));
    // The second read is short, 1808 bytes, and the third meets the end: it returns 0 and must
    // still empty the string.
    ASSERT_EQ(protocol.readBinary(got), 10000u - 8192u);
    EXPECT_TRUE(got == input.substr(8192));
    EXPECT_EQ(protocol.readBinary(got), 0u);
    EXPECT_EQ(got, "");
}

TEST(TNullProtocol, ReadBinaryMakesASingleReadAndReturnsWhatItGave) {
    auto inner = std::make_shared<ScriptedTransport>(std::deque<std::string>{"abc", "", "defg"});
    TNullProtocol protocol(inner);
    // Starting from a filled string shows that a read replaces the contents and doesn't append to
    // them.
    std::string got = "previous contents";
    EXPECT_EQ(protocol.readBinary(got), 3u);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(protocol.readBinary(got), 0u);
    EXPECT_EQ(got, "");
    EXPECT_EQ(protocol.readBinary(got), 4u);
    EXPECT_EQ(got, "defg");
    // Three calls, three inner reads: retrying after the empty piece, or reading on to fill 8192
    // bytes, would raise this count.
    EXPECT_EQ(inner->reads, 3);
}

TEST(TNullProtocol, EveryOtherOperationIsNotImplemented) {
    TNullProtocol protocol(std::make_shared<TMemoryBuffer>());
    const std::string reading = "this protocol does not support reading (yet).";
    const std::string writing = "this protocol does not support writing (yet).";
    std::string s;
    int32_t i32 = 0;
    bool b = false;
    TType type{};
    int16_t id = 0;
    const std::vector<std::pair<std::function<void()>, std::string>> calls = {
        {[&] { protocol.readI32(i32); }, reading},
        {[&] { protocol.readString(s); }, reading},
        {[&] { protocol.readBool(b); }, reading},
        {[&] { protocol.readFieldBegin(s, type, id); }, reading},
        {[&] { protocol.writeMessageBegin("m", apache::thrift::protocol::T_CALL, 1); }, writing},
        {[&] { protocol.writeBinary("x"); }, writing},
        {[&] { protocol.writeI32(1); }, writing},
    };
    for (const auto& call : calls) {
        try {
            call.first();
            ADD_FAILURE() << "no exception for " << call.second;
        } catch (const TProtocolException& e) {
            EXPECT_EQ(e.getType(), TProtocolException::NOT_IMPLEMENTED);
            EXPECT_EQ(std::string(e.what()), call.second);
        }
    }
}

// Protocols on different threads keep their bytes apart: nothing is shared between them.
TEST(TNullProtocol, ProtocolsOnDifferentThreadsDoNotMixTheirBytes) {
    constexpr int kReads = 300;
    // Each thread reports through a flag of its own, which is looked at only after both joins, so
    // the flags need no lock.
    auto run = [](char fill, bool* clean) {
        TNullProtocol protocol(bufferHolding(std::string(8192 * kReads, fill)));
        const std::string expected(8192, fill);
        std::string got;
        for (int i = 0; i < kReads; ++i) {
            if (protocol.readBinary(got) != 8192 || got != expected) {
                *clean = false;
            }
        }
    };
    bool cleanA = true;
    bool cleanB = true;
    std::thread a(run, 'A', &cleanA);
    std::thread b(run, 'B', &cleanB);
    a.join();
    b.join();
    EXPECT_TRUE(cleanA);
    EXPECT_TRUE(cleanB);
}

} // namespace
