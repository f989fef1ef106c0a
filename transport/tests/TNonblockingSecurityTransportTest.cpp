/*
 * Drives the framed, optionally encrypted transport over in-memory inner transports and checks
 * both the bytes it puts on the wire and the errors it raises. Input is either a
 * ScriptedTransport, whose queued pieces control how the bytes are split up, or a TMemoryBuffer
 * holding them all from the start. The helpers turn one string into one flushed frame and read a
 * known number of bytes back. Frames start with a four-byte length, followed by the plain message
 * or by ciphertext in 16-byte blocks.
 */
#include "TNonblockingSecurityTransport.h"
#include "TSecurityTransport.h"

#include "FrameTestData.h"
#include "ScriptedTransport.h"

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using apache::thrift::TConfiguration;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using namespace frametest;

namespace {

// The production wait for a frame header is 300 s; tests wait a fraction of a second.
class ShortWaitTransport : public TNonblockingSecurityTransport {
public:
    ShortWaitTransport(std::shared_ptr<TTransport> inner, bool encrypt,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(50))
        : TNonblockingSecurityTransport(std::move(inner), kKey, sizeof kKey, encrypt) {
        // Set in the body because the base constructor is given no wait; it must be in place
        // before the first read.
        headerTimeout_ = wait;
    }
};

// The caller must know the length: readAll loops until len bytes have come and throws if the data
// ends early, so a short string is never returned.
std::string readMessage(TNonblockingSecurityTransport& t, size_t len) {
    std::string out(len, '\0');
    if (len > 0) {
        t.readAll(reinterpret_cast<uint8_t*>(&out[0]), static_cast<uint32_t>(len));
    }
    return out;
}

// A template so that the blocking and nonblocking transports share it. The flush is what ends the
// message and sends it as one frame.
template <class Transport> void writeMessage(Transport& t, const std::string& msg) {
    t.write(reinterpret_cast<const uint8_t*>(msg.data()), static_cast<uint32_t>(msg.size()));
    t.flush();
}

// The configuration raises the buffer's message size limit to 2^31 - 1, which leaves the frame
// size checks to the transport under test.
std::shared_ptr<TMemoryBuffer> wireHolding(const std::string& bytes) {
    auto wire = std::make_shared<TMemoryBuffer>(std::make_shared<TConfiguration>(0x7FFFFFFF));
    wire->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return wire;
}

TEST(TNonblockingSecurityTransport, PollsUntilAFrameArrives) {
    const std::string msg = "printer status";
    // Five empty pieces stand for five polls that find nothing; the sixth read is the first that
    // can see the header.
    auto inner = std::make_shared<ScriptedTransport>(std::deque<std::string>{"", "", "", "", "", frame(msg)});
    // The full production deadline: the frame must come long before it.
    TNonblockingSecurityTransport transport(inner, kKey, sizeof kKey);
    EXPECT_EQ(readMessage(transport, msg.size()), msg);
    EXPECT_GT(inner->reads, 5) << "every empty poll is a read of its own";
}

TEST(TNonblockingSecurityTransport, TimesOutWhenNoHeaderArrives) {
    auto inner = std::make_shared<ScriptedTransport>();
    ShortWaitTransport transport(inner, true);
    uint8_t buf[8];
    expectTransportError([&] { transport.read(buf, sizeof buf); }, TTransportException::TIMED_OUT,
                         "readFrame timeout.");
    EXPECT_GT(inner->reads, 1) << "it polls before giving up";
}

TEST(TNonblockingSecurityTransport, CompletesAPartialHeaderWithReadAll) {
    const std::string f = frame("split header");
    // The four header bytes come as 2 + 1 + 1 after one empty poll, so the length is known only
    // once three separate pieces have been joined.
    auto inner = std::make_shared<ScriptedTransport>(
        std::deque<std::string>{"", f.substr(0, 2), f.substr(2, 1), f.substr(3, 1), f.substr(4)});
    ShortWaitTransport transport(inner, true);
    EXPECT_EQ(readMessage(transport, 12), "split header");
}

TEST(TNonblockingSecurityTransport, ReportsAHeaderCutShortByAnInnerThatDoesNotThrow) {
    // One and three bytes are the shortest and longest incomplete headers. The script then runs
    // dry without throwing, so the transport itself has to notice the end; a TMemoryBuffer throws
    // from its own readAll, with the shorter message expected in RejectsBadFramesWithTypedErrors.
    for (const std::string& start : {header(16).substr(0, 1), header(16).substr(0, 3)}) {
        ShortWaitTransport transport(std::make_shared<ScriptedTransport>(std::deque<std::string>{start}),
                                     true);
        uint8_t buf[8];
        expectTransportError([&] { transport.read(buf, sizeof buf); }, TTransportException::END_OF_FILE,
                             "No more data to read after partial frame header.");
    }
}

TEST(TNonblockingSecurityTransport, SendsAndReadsPlainFrames) {
    auto inner = std::make_shared<ScriptedTransport>();
    ShortWaitTransport writer(inner, false);
    writeMessage(writer, "hello");
    EXPECT_EQ(inner->written, header(5) + "hello");

    ShortWaitTransport reader(wireHolding(inner->written + header(0) + header(3) + "abc"), false);
    EXPECT_EQ(readMessage(reader, 5), "hello");
    uint8_t buf[8];
    // A direct read, since readAll would take the 0 for the end of the data and throw.
    EXPECT_EQ(reader.read(buf, sizeof buf), 0u) << "an empty plain frame yields no bytes";
    EXPECT_EQ(readMessage(reader, 3), "abc") << "and the next frame follows it";
}

TEST(TNonblockingSecurityTransport, SpeaksTheSameFramesAsTheBlockingTransport) {
    const std::string msg = pattern(409600, 5);
    auto wire = std::make_shared<TMemoryBuffer>();
    ShortWaitTransport nonblocking(wire, true);
    TSecurityTransport blocking(wire, kKey, sizeof kKey);

    writeMessage(nonblocking, msg);
    // Compared before the blocking side reads, because reading consumes the buffer. Once it is
    // drained, the same wire carries the reply the other way.
    EXPECT_EQ(wire->getBufferAsString(), frame(msg));
    std::string back(msg.size(), '\0');
    blocking.readAll(reinterpret_cast<uint8_t*>(&back[0]), static_cast<uint32_t>(back.size()));
    // A plain comparison keeps a failure from printing two strings of 400 KB.
    EXPECT_TRUE(back == msg);

    writeMessage(blocking, "reply");
    EXPECT_EQ(readMessage(nonblocking, 5), "reply");
}

TEST(TNonblockingSecurityTransport, AcceptsFramesUpTo8MiB) {
    struct Case {
        const char* name;
        bool encrypt;
        std::string message;
    };
    // Encryption adds at least one byte of padding, so 8388607 bytes of message become 8388608 of
    // ciphertext, exactly the limit. A plain frame reaches it with 8388608 bytes of message.
    // Seventeen bytes are fine when plain, while an encrypted length of 17 is refused.
    const Case cases[] = {
        {"encrypted, 8 MiB of ciphertext", true, pattern(8388607, 1)},
        {"plain, 8 MiB", false, pattern(8388608, 2)},
        {"plain, length not a multiple of 16", false, "seventeen bytes!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wireBytes =
            c.encrypt ? frame(c.message) : header(static_cast<uint32_t>(c.message.size())) + c.message;
        ShortWaitTransport transport(wireHolding(wireBytes), c.encrypt);
        EXPECT_TRUE(readMessage(transport, c.message.size()) == c.message);
    }
}

TEST(TNonblockingSecurityTransport, RejectsBadFramesWithTypedErrors) {
    using T = TTransportException;
    struct Case {
        const char* name;
        bool encrypt;
        std::string input;
        T::TTransportExceptionType type;
        const char* message;
    };
    // The size cases supply a header and no body, so the length must be judged before the body is
    // read, or they would end in END_OF_FILE. 8388624 is the limit plus one 16-byte block;
    // 0x80000000 and 0xFFFFFFFF are negative as signed 32-bit values. The padding cases carry a
    // whole block and can fail only after decryption.
    const Case cases[] = {
        {"encrypted, one block over 8 MiB", true, header(8388624), T::CORRUPTED_DATA,
         "Received an oversized frame"},
        {"plain, one byte over 8 MiB", false, header(8388609), T::CORRUPTED_DATA,
         "Received an oversized frame"},
        {"encrypted, 256 MiB", true, header(0x10000000), T::CORRUPTED_DATA, "Received an oversized frame"},
        {"encrypted, negative", true, header(0x80000000u), T::UNKNOWN, "Frame size has negative value"},
        {"plain, negative", false, header(0xFFFFFFFFu), T::UNKNOWN, "Frame size has negative value"},
        {"encrypted, zero length", true, header(0), T::CORRUPTED_DATA,
         "Received an invalid encrypt size frame"},
        {"encrypted, length 17", true, header(17), T::CORRUPTED_DATA,
         "Received an invalid encrypt size frame"},
        {"header ends after 2 bytes", true, header(16).substr(0, 2), T::END_OF_FILE, "No more data to read."},
        {"encrypted body cut short", true, frame("cut short").substr(0, 10), T::END_OF_FILE,
         "No more data to read."},
        {"plain body cut short", false, header(10) + "abc", T::END_OF_FILE, "No more data to read."},
        {"padding byte 0", true, header(16) + blockEndingWith(0), T::CORRUPTED_DATA,
         "Received a frame with invalid padding"},
        {"padding byte 32", true, header(16) + blockEndingWith(32), T::CORRUPTED_DATA,
         "Received a frame with invalid padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All input is there from the start, so no wait is needed. Even with 0 ms the transport
        // must poll once, or these cases would report TIMED_OUT.
        ShortWaitTransport transport(wireHolding(c.input), c.encrypt, std::chrono::milliseconds(0));
        uint8_t buf[64];
        expectTransportError([&] { transport.read(buf, sizeof buf); }, c.type, c.message);
        EXPECT_FALSE(transport.peek()) << "nothing of the bad frame is left to read";
    }
}

TEST(TNonblockingSecurityTransport, RefusesAMessageOver2GB) {
    auto inner = std::make_shared<ScriptedTransport>();
    ShortWaitTransport transport(inner, true);
    const uint8_t byte = 0;
    // 0x7FFFFFFC plus the four header bytes is 2^31, one more than a signed 32-bit length can
    // hold. Only one byte backs the pointer, so the refusal has to come before anything is copied.
    expectTransportError([&] { transport.write(&byte, 0x7FFFFFFCu); }, TTransportException::BAD_ARGS,
                         "Attempted to write over 2 GB to TNonblockingSecurityTransport.");
}

} // namespace
