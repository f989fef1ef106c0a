/*
 * Exercises a transport that encrypts and frames messages: writes are buffered, a flush sends them
 * as one frame made of a 4-byte ciphertext length and the padded ciphertext, and reads unpack such
 * frames again. Three kinds of inner transport carry the bytes: a memory buffer shared by writer
 * and reader, a scripted transport that can be made to fail, and loopback sockets served by a
 * second thread. The cases follow data through whole round trips, then look at the borders: frame
 * lengths, split reads, malformed frames, and what state is left after a failed send, a close or a
 * reopen.
 */
#include "TSecurityTransport.h"

#include "TCustomBufferedTransportFactory.h"
#include "TNonblockingSecurityTransport.h"

#include "FrameTestData.h"
#include "ScriptedTransport.h"
#include "TemporaryFolder.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using namespace frametest;

namespace {

// Bounds a receive on both ends of the loopback link, so a silent partner makes the read throw
// after 20 seconds and doesn't hang the run.
constexpr int kSocketTimeoutMs = 20000;

// readAll keeps reading until len bytes have arrived and throws if the input ends first, so a
// short message can't come back as a short string. It doesn't call readEnd; tests that care about
// the end of a message do so themselves.
std::string readMessage(TSecurityTransport& t, size_t len) {
    std::string out(len, '\0');
    if (len > 0) {
        t.readAll(reinterpret_cast<uint8_t*>(&out[0]), static_cast<uint32_t>(len));
    }
    return out;
}

// The write only fills the buffer and the flush sends it, so one call puts one frame on the wire.
void writeMessage(TSecurityTransport& t, const std::string& msg) {
    t.write(reinterpret_cast<const uint8_t*>(msg.data()), static_cast<uint32_t>(msg.size()));
    t.flush();
}

// Accepts one connection on 127.0.0.1 and runs `serve` on it in a thread of its own.
class LoopbackPeer {
public:
    // Port 0 lets the system pick a free port. Listening starts before the thread does, so
    // connect() can ask for the port at once, and a client that comes before the accept waits in
    // the backlog.
    explicit LoopbackPeer(std::function<void(std::shared_ptr<TTransport>)> serve)
        : server_(std::make_shared<TServerSocket>("127.0.0.1", 0)) {
        server_->setRecvTimeout(kSocketTimeoutMs);
        server_->listen();
        thread_ = std::thread([this, serve] {
            // An exception leaving a thread's function would end the whole process, so its text is
            // kept for join() to hand over.
            try {
                std::shared_ptr<TTransport> conn = server_->accept();
                serve(conn);
                conn->close();
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    // Destroying a thread that is still joinable would terminate the program. The join waits until
    // serve has returned, so the client's side must be closed by then.
    ~LoopbackPeer() { join(); }

    // The socket comes back unopened; opening the transport placed on top of it makes the
    // connection.
    std::shared_ptr<TSocket> connect() {
        auto socket = std::make_shared<TSocket>("127.0.0.1", server_->getPort());
        socket->setRecvTimeout(kSocketTimeoutMs);
        return socket;
    }
    // Returns what the peer's thread failed with, or an empty string.
    std::string join() {
        // A second call, such as the destructor's after a test has joined, skips this block and
        // returns the same text.
        if (thread_.joinable()) {
            thread_.join();
            server_->close();
        }
        return error_;
    }

private:
    std::shared_ptr<TServerSocket> server_;
    std::thread thread_;
    // Written by the peer's thread and read after the join, so it needs no lock.
    std::string error_;
};

// Decrypts with the command-line tool, as a check independent of the transport's own decryption.
// Without -nopad the tool also verifies and strips the padding, so the result compares directly
// with the plain message. The folder stays in scope until the command has ended, because the
// command reads its file.
std::string opensslDecrypt(const std::string& ciphertext) {
    const TemporaryFolder folder;
    const std::string path = folder.write("frame", ciphertext);
    const std::string command = std::string("openssl enc -d -sm4-ecb -K ") + kKeyHex + " -in " + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
            out.append(buf, n);
        }
        // On a bad exit status the output is replaced, so a partly decrypted text can't be taken
        // for the message.
        if (pclose(pipe) != 0) {
            out = "<openssl failed>";
        }
    }
    return out;
}

// Both ends of the stream test call this, so it only has to give equal values for equal bytes. The
// cast matters where char is signed: a byte 0xFF would otherwise widen to 64 set bits and change
// the whole state. The multiplication wraps modulo 2^64, which is defined for unsigned types.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : s) {
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return h;
}

TEST(TSecurityTransport, RoundTripsOverLoopbackAndItsFramesDecryptWithOpenssl) {
    // Declared before the peer, whose thread appends to it, so it outlives that thread. The test
    // reads it only after the join.
    std::string captured;
    LoopbackPeer peer([&captured](std::shared_ptr<TTransport> conn) {
        uint8_t buf[65536];
        // Echoes the raw bytes, so the client decrypts its own frames while the ciphertext is
        // recorded as sent. A read of 0, when the client closes, ends the loop.
        while (const uint32_t n = conn->read(buf, sizeof buf)) {
            captured.append(reinterpret_cast<const char*>(buf), n);
            conn->write(buf, n);
            conn->flush();
        }
    });
    const std::vector<std::string> messages = {"login defaultUser", std::string(16, 'x'),
                                               pattern(409600 + 3, 7)};
    {
        auto socket = peer.connect();
        TSecurityTransport transport(socket, kKey, sizeof kKey);
        transport.open();
        ASSERT_TRUE(transport.isOpen());
        for (const auto& msg : messages) {
            writeMessage(transport, msg);
            EXPECT_EQ(readMessage(transport, msg.size()), msg);
        }
        transport.close();
    }
    // The join has to follow the close above, since the echo loop runs until the connection ends.
    ASSERT_EQ(peer.join(), "");

    size_t offset = 0;
    for (const auto& msg : messages) {
        SCOPED_TRACE(msg.size());
        // Padding adds 1 to 16 bytes, a whole block when the length is already a multiple of 16.
        // The three messages of 17, 16 and 409603 bytes give 32, 32 and 409616.
        const size_t n = msg.size() / 16 * 16 + 16;
        ASSERT_GE(captured.size(), offset + 4 + n);
        EXPECT_EQ(captured.substr(offset, 4), header(static_cast<uint32_t>(n)));
        EXPECT_TRUE(opensslDecrypt(captured.substr(offset + 4, n)) == msg);
        offset += 4 + n;
    }
    // Nothing may follow the third frame: with three headers the total is 12 + 32 + 32 + 409616 =
    // 409692 bytes, so the close added no frame of its own.
    EXPECT_EQ(captured.size(), offset);
}

// A print job of 270 blocks of 409600 bytes (over Thrift's 100 MiB message limit) on one
// connection, read on the far side through the binary protocol, which counts what it borrows.
TEST(TSecurityTransport, CarriesAStreamLargerThanThriftsMessageLimit) {
    constexpr int32_t kBlocks = 270;
    constexpr size_t kBlockSize = 409600;
    const std::string base = pattern(kBlockSize, 11);
    // Puts the index into the first 4 bytes, which keeps the size but makes each block differ, so
    // a repeated or skipped block shows up in the hash.
    auto block = [&base](int32_t i) {
        std::string b = base;
        b.replace(0, 4, header(static_cast<uint32_t>(i)));
        return b;
    };

    // The far side first reads the count, sent in a frame of its own, then answers each block with
    // its index and hash, 12 bytes in one frame.
    LoopbackPeer peer([](std::shared_ptr<TTransport> conn) {
        auto transport = std::make_shared<TSecurityTransport>(conn, kKey, sizeof kKey);
        TBinaryProtocol protocol(transport);
        int32_t count = 0;
        protocol.readI32(count);
        std::string data;
        for (int32_t i = 0; i < count; ++i) {
            protocol.readBinary(data);
            protocol.writeI32(i);
            protocol.writeI64(static_cast<int64_t>(fnv1a(data)));
            transport->flush();
        }
    });

    auto transport = std::make_shared<TSecurityTransport>(peer.connect(), kKey, sizeof kKey);
    transport->open();
    TBinaryProtocol protocol(transport);
    try {
        protocol.writeI32(kBlocks);
        transport->flush();
        for (int32_t i = 0; i < kBlocks; ++i) {
            const std::string data = block(i);
            // The binary protocol puts a 4-byte length before the data, so the plain message is
            // 409604 bytes and its ciphertext 409616. After 256 blocks the data alone reaches 100
            // MiB; the remaining 14 go past it.
            protocol.writeBinary(data);
            transport->flush();
            // Starts at a value that no block index has, so an untouched variable can't pass the
            // comparison.
            int32_t seen = -1;
            int64_t hash = 0;
            protocol.readI32(seen);
            protocol.readI64(hash);
            ASSERT_EQ(seen, i);
            ASSERT_EQ(static_cast<uint64_t>(hash), fnv1a(data)) << "block " << i;
        }
        transport->close();
    } catch (const std::exception& e) {
        // Closes the socket directly, because closing the security transport would first flush and
        // might fail again. The peer's pending read then ends, which lets the join in the next
        // line return.
        transport->getUnderlyingTransport()->close();
        FAIL() << e.what() << "; the peer reports: " << peer.join();
    }
    EXPECT_EQ(peer.join(), "");
}

TEST(TSecurityTransport, FramesEachMessageWithItsCiphertextLength) {
    // frameLen is the next multiple of 16 strictly above plainLen: 15 gives 16, but 16 gives 32.
    // The larger cases sit on and around 65536, where 65535 still fits in 65536 bytes and 65536
    // needs 65552.
    struct Case {
        size_t plainLen;
        uint32_t frameLen;
    };
    // Past 64 KiB a frame is encrypted and sent in slices; the bytes must not show it.
    const Case cases[] = {{1, 16},        {15, 16},         {16, 32},        {20, 32},
                          {1000, 1008},   {4096, 4112},     {65535, 65536},  {65536, 65552},
                          {65537, 65552}, {131072, 131088}, {200003, 200016}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plainLen);
        auto wire = std::make_shared<TMemoryBuffer>();
        TSecurityTransport writer(wire, kKey, sizeof kKey);
        TSecurityTransport reader(wire, kKey, sizeof kKey);
        const std::string msg = pattern(c.plainLen, static_cast<uint32_t>(c.plainLen));

        writeMessage(writer, msg);
        // Copies the bytes without consuming them, so the reader below can still take the frame
        // from the same buffer.
        const std::string sent = wire->getBufferAsString();
        ASSERT_EQ(sent.size(), c.frameLen + 4u);
        EXPECT_EQ(sent.substr(0, 4), header(c.frameLen));
        EXPECT_EQ(sent.substr(4), encrypt(msg));
        EXPECT_EQ(readMessage(reader, msg.size()), msg);
    }
}

// A call that failed half-way through a reply leaves the rest in the read window; the link is then
// closed and opened again, and the next call must read the new connection, not that rest.
TEST(TSecurityTransport, ReopeningDropsWhatWasLeftOfTheLastReply) {
    for (const bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "closed, then opened" : "opened again");
        auto wire = std::make_shared<TMemoryBuffer>();
        TSecurityTransport writer(wire, kKey, sizeof kKey);
        TSecurityTransport reader(wire, kKey, sizeof kKey);
        writeMessage(writer, "stale reply");
        EXPECT_EQ(readMessage(reader, 5), "stale");
        if (byClose) {
            reader.close();
        }
        // Six bytes, " reply", are still unread at this point. The memory buffer's own open and
        // close do nothing, so the new frame survives the reopening, and a reader that kept its
        // window would return " repl" in place of "fresh".
        writeMessage(writer, "fresh");
        reader.open();
        EXPECT_EQ(readMessage(reader, 5), "fresh");
    }
}

// A frame holds one message. What follows the message inside its frame (a second reply packed
// behind the first) fails the read that ends the message, and the next read starts at the next
// frame, never in the middle of the last one; both framings, in one frame or spread over reads.
TEST(TSecurityTransport, BytesLeftInAFrameAfterItsMessageFailItsReadAndNeverStartTheNext) {
    using apache::thrift::transport::TNonblockingSecurityTransport;
    const std::string packed = "reply one" + std::string("reply two");
    for (const bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        auto wire = std::make_shared<TMemoryBuffer>();
        // The same kind of writer feeds both readers, so the two classes are held to one frame
        // format.
        TSecurityTransport writer(wire, kKey, sizeof kKey);
        writeMessage(writer, packed);
        writeMessage(writer, "next");
        std::unique_ptr<TSecurityTransport> reader =
            nonblocking ? std::make_unique<TNonblockingSecurityTransport>(wire, kKey, sizeof kKey)
                        : std::make_unique<TSecurityTransport>(wire, kKey, sizeof kKey);
        EXPECT_EQ(readMessage(*reader, 9), "reply one");
        try {
            // Nine of the 18 bytes are still unread. The call has to throw and also discard them,
            // or the read after it would return "repl" from the second reply.
            reader->readEnd();
            ADD_FAILURE() << "the rest of the frame was kept";
        } catch (const TTransportException& e) {
            EXPECT_EQ(e.getType(), TTransportException::CORRUPTED_DATA);
        }
        EXPECT_EQ(readMessage(*reader, 4), "next");
        EXPECT_NO_THROW(reader->readEnd()) << "a message that fills its frame ends cleanly";
    }
}

TEST(TSecurityTransport, FlushWithoutMessageSendsNothingButFlushesInner) {
    auto inner = std::make_shared<ScriptedTransport>();
    TSecurityTransport transport(inner, kKey, sizeof kKey);
    // With nothing buffered, neither a header nor a block of padding may go out, yet the flush is
    // still passed down once.
    transport.flush();
    EXPECT_EQ(inner->written, "");
    EXPECT_EQ(inner->flushes, 1);
}

TEST(TSecurityTransport, CloseSendsTheBufferedMessageBeforeClosing) {
    auto inner = std::make_shared<ScriptedTransport>();
    TSecurityTransport transport(inner, kKey, sizeof kKey);
    // There is no flush after this write, so the frame found below can come only from the close.
    transport.write(reinterpret_cast<const uint8_t*>("xyz"), 3);
    transport.close();
    EXPECT_EQ(inner->writtenAtFlush, frame("xyz"));
    EXPECT_EQ(inner->closes, 1);
}

// A close ends the link below whatever its flush meets; otherwise the next open would find the
// broken link still open and keep it. The flush's failure is what the close reports.
TEST(TSecurityTransport, EveryFlushingLayerClosesItsInnerLinkWhenTheFlushFails) {
    using Layer = std::function<std::shared_ptr<TTransport>(std::shared_ptr<TTransport>)>;
    // Each entry builds a new layer around a given inner transport, so the nine pairs of layer and
    // failure start fresh and the count of closes belongs to one attempt.
    const std::vector<std::pair<const char*, Layer>> layers = {
        {"security",
         [](auto inner) { return std::make_shared<TSecurityTransport>(inner, kKey, sizeof kKey); }},
        {"non-blocking security",
         [](auto inner) {
             return std::make_shared<apache::thrift::transport::TNonblockingSecurityTransport>(inner, kKey,
                                                                                               sizeof kKey);
         }},
        {"buffered",
         [](auto inner) {
             return apache::thrift::transport::TCustomBufferedTransportFactory(64, 64).getTransport(inner);
         }},
    };
    struct Failure {
        const char* what;
        bool writes;
        bool flushes;
        const char* message;
    };
    // When both steps fail, the write's error is expected, as the write comes before the inner
    // flush and the first failure is the one reported.
    const Failure failures[] = {{"the message's write", true, false, "write failed"},
                                {"the inner flush", false, true, "flush failed"},
                                {"both", true, true, "write failed"}};
    for (const auto& [layerName, makeLayer] : layers) {
        for (const Failure& failure : failures) {
            SCOPED_TRACE(std::string(layerName) + ", failing: " + failure.what);
            auto inner = std::make_shared<ScriptedTransport>();
            const auto layer = makeLayer(inner);
            // The failures are switched on only after this write. The six bytes fit in each
            // layer's buffer, even the 64-byte one, so nothing goes down until the close, and that
            // is where the failure strikes.
            layer->write(reinterpret_cast<const uint8_t*>("unsent"), 6);
            inner->failWrites = failure.writes;
            inner->failFlushes = failure.flushes;
            try {
                layer->close();
                ADD_FAILURE() << "the close reported no failure";
            } catch (const TTransportException& e) {
                EXPECT_EQ(std::string(e.what()), failure.message);
            }
            EXPECT_EQ(inner->closes, 1);
            EXPECT_FALSE(layer->isOpen());
        }
    }
}

TEST(TSecurityTransport, DropsAMessageWhoseSendFailedInsteadOfResendingIt) {
    auto inner = std::make_shared<ScriptedTransport>();
    TSecurityTransport transport(inner, kKey, sizeof kKey);
    inner->failWrites = true;
    // Only buffers the bytes, so it succeeds although inner writes already fail; the error appears
    // at the flush.
    transport.write(reinterpret_cast<const uint8_t*>("lost"), 4);
    EXPECT_THROW(transport.flush(), TTransportException);
    inner->failWrites = false;
    writeMessage(transport, "next");
    // Only the second message may be on the wire. The failed flush must have emptied the buffer as
    // it threw, or "lost" would be sent together with "next".
    EXPECT_EQ(inner->written, frame("next"));
}

TEST(TSecurityTransport, ReservesTheHeaderEvenWithATinyWriteBuffer) {
    auto wire = std::make_shared<TMemoryBuffer>();
    // The write buffer size of 2 is smaller than the 4-byte header that precedes each message.
    TSecurityTransport writer(wire, kKey, sizeof kKey, 2);
    // Before any message byte is written the count is already 4, the space held for the header.
    // The 100 bytes that follow make the buffer grow, and the header must still end up in front.
    EXPECT_EQ(writer.writeEnd(), 4u);
    const std::string msg = pattern(100, 3);
    writeMessage(writer, msg);
    TSecurityTransport reader(wire, kKey, sizeof kKey);
    EXPECT_EQ(readMessage(reader, msg.size()), msg);
}

TEST(TSecurityTransport, KeepsWorkingWhenBuffersAreReclaimedBetweenMessages) {
    auto wire = std::make_shared<TMemoryBuffer>();
    TSecurityTransport writer(wire, kKey, sizeof kKey, 1024, 64);
    TSecurityTransport reader(wire, kKey, sizeof kKey, 1024, 64);
    // The lengths 5000, 4, 70 and 3000 fall on both sides of the 1024 and the 64 given above, so a
    // small message follows a large one and the buffers must then grow again.
    const std::vector<std::string> messages = {pattern(5000, 1), "tiny", pattern(70, 2), pattern(3000, 3)};
    for (const auto& msg : messages) {
        // All four frames are queued before the first read, so the reader has to find each
        // boundary by the header alone.
        writeMessage(writer, msg);
    }
    for (const auto& msg : messages) {
        EXPECT_EQ(readMessage(reader, msg.size()), msg);
        // Ends each message before the next is read. It would throw if its frame still held bytes,
        // so this also shows that each message fills its frame.
        reader.readEnd();
    }
}

TEST(TSecurityTransport, ReadsHeaderInPiecesAndServesAMessageInParts) {
    const std::string first = frame("abc");
    const std::string second = frame("defgh");
    // Both frames are 20 bytes. The first arrives as 1, 3, 7 and 9 bytes, which splits the header
    // after its first byte and the body after its seventh; the second arrives whole.
    auto inner = std::make_shared<ScriptedTransport>(std::deque<std::string>{
        first.substr(0, 1), first.substr(1, 3), first.substr(4, 7), first.substr(11), second});
    TSecurityTransport transport(inner, kKey, sizeof kKey);

    uint8_t buf[16];
    ASSERT_EQ(transport.read(buf, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ab");
    // Asks for 16 bytes and gets one, since a read serves what is left of the current frame and
    // doesn't go on into the next.
    ASSERT_EQ(transport.read(buf, sizeof buf), 1u) << "the rest of the first message only";
    EXPECT_EQ(buf[0], 'c');
    ASSERT_EQ(transport.read(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "defgh");
    // Input that ends between two frames is reported as 0 bytes, while an end inside a header or a
    // body throws, as the table in the next test shows.
    EXPECT_EQ(transport.read(buf, sizeof buf), 0u) << "clean end of input";
}

TEST(TSecurityTransport, RejectsBadFramesWithTypedErrors) {
    using T = TTransportException;
    struct Case {
        const char* name;
        std::string input;
        T::TTransportExceptionType type;
        const char* message;
    };
    // The lengths are chosen so that one rule decides each case. 0xFFFFFFF0 is a multiple of 16,
    // so only its sign can refuse it. 0x10000000 is the largest length let through and fails
    // merely because no body follows, while one block more, 0x10000010, is oversized. The
    // truncated frame keeps its header and 8 of 16 body bytes. A padding byte must lie between 1
    // and 16, so 0 and 17 are the nearest wrong values, and in the last case a good first block
    // must not be served ahead of the bad one.
    const Case cases[] = {
        {"zero length", header(0), T::CORRUPTED_DATA, "Received an invalid encrypt size frame"},
        {"length not a multiple of 16", header(0x11), T::CORRUPTED_DATA,
         "Received an invalid encrypt size frame"},
        {"length 8", header(8), T::CORRUPTED_DATA, "Received an invalid encrypt size frame"},
        {"negative length", header(0x80000000u), T::UNKNOWN, "Frame size has negative value"},
        {"length -16", header(0xFFFFFFF0u), T::UNKNOWN, "Frame size has negative value"},
        {"length over the cap", header(0x10000010), T::CORRUPTED_DATA, "Received an oversized frame"},
        {"largest signed length", header(0x7FFFFFF0), T::CORRUPTED_DATA, "Received an oversized frame"},
        {"length at the cap, body missing", header(0x10000000), T::END_OF_FILE, "No more data to read."},
        {"header of 2 bytes", header(16).substr(0, 2), T::END_OF_FILE,
         "No more data to read after partial frame header."},
        {"header of 3 bytes", header(16).substr(0, 3), T::END_OF_FILE,
         "No more data to read after partial frame header."},
        {"body shorter than its length", frame("truncated").substr(0, 12), T::END_OF_FILE,
         "No more data to read."},
        {"padding byte 0", header(16) + blockEndingWith(0), T::CORRUPTED_DATA,
         "Received a frame with invalid padding"},
        {"padding byte 17", header(16) + blockEndingWith(17), T::CORRUPTED_DATA,
         "Received a frame with invalid padding"},
        {"padding byte 255 in a later block",
         header(32) + encrypt("0123456789abcdef").substr(0, 16) + blockEndingWith(255), T::CORRUPTED_DATA,
         "Received a frame with invalid padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner buffer's own message limit is raised so that the frame rules alone decide.
        auto inner = std::make_shared<TMemoryBuffer>(std::make_shared<TConfiguration>(0x7FFFFFFF));
        inner->write(reinterpret_cast<const uint8_t*>(c.input.data()), static_cast<uint32_t>(c.input.size()));
        TSecurityTransport transport(inner, kKey, sizeof kKey);
        uint8_t buf[64];
        expectTransportError([&] { transport.read(buf, sizeof buf); }, c.type, c.message);
        // Nothing of the bad frame may be served afterwards.
        EXPECT_EQ(transport.read(buf, sizeof buf), 0u);
        // Each input holds just one bad frame, so once it is dropped there is nothing left to
        // announce either.
        EXPECT_FALSE(transport.peek());
    }
}

TEST(TSecurityTransport, RefusesAMessageOver2GB) {
    auto inner = std::make_shared<ScriptedTransport>();
    TSecurityTransport transport(inner, kKey, sizeof kKey);
    // One byte stands behind a claimed length of about 2 or 4 GB, so copying first would run far
    // past it. 0x7FFFFFFC is the smallest length that, with the 4-byte header, reaches 2^31;
    // 0xFFFFFFFF plus 4 would wrap to 3 in 32 bits and must be refused all the same.
    const uint8_t byte = 0;
    // The length is refused before any byte is looked at.
    for (const uint32_t len : {0x7FFFFFFCu, 0xFFFFFFFFu}) {
        expectTransportError([&] { transport.write(&byte, len); }, TTransportException::BAD_ARGS,
                             "Attempted to write over 2 GB to TSecurityTransport.");
    }
    // The refused writes must leave nothing in the buffer: the next frame holds this message
    // alone.
    writeMessage(transport, "still usable");
    EXPECT_EQ(inner->written, frame("still usable"));
}

} // namespace
