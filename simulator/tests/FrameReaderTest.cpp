#include "FrameReader.h"

#include "Sm4Cipher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;
using Bytes = std::vector<uint8_t>;
using Key = SimulatorSettings::Key;

const Key kKey = {0x3a, 0x7e, 0x01, 0xc4, 0x5e, 0x92, 0xe8, 0x0f, 0x2c, 0x9a, 0xb7, 0x40, 0xf5, 0x18, 0x00, 0x01};
const Key kOtherKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

Bytes pattern(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    std::generate(out.begin(), out.end(), [&gen] { return static_cast<uint8_t>(gen()); });
    return out;
}

// A whole frame: the length, then the ciphertext; `breakPadding` makes the last block decrypt to
// a padding byte of 0.
Bytes frameOf(const Bytes& plain, const Key& key, bool breakPadding = false) {
    const Sm4Cipher cipher(key.data());
    int64_t size = 0;
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), nullptr, &size);
    Bytes frame(4 + static_cast<size_t>(size));
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), frame.data() + 4, &size);
    if (breakPadding) {
        uint8_t last[16];
        std::copy(frame.end() - 16, frame.end(), last);
        Bytes block(16);
        cipher.decryptBlocks(last, 16, block.data());
        block[15] = 0;
        cipher.encryptBlocks(block.data(), 16, frame.data() + frame.size() - 16);
    }
    frame[0] = static_cast<uint8_t>(size >> 24);
    frame[1] = static_cast<uint8_t>(size >> 16);
    frame[2] = static_cast<uint8_t>(size >> 8);
    frame[3] = static_cast<uint8_t>(size);
    return frame;
}

// One end of a socket pair read by a FrameReader; the other end is fed by a thread in small pieces,
// as a frame arrives from a printer's network or USB link.
class Link {
public:
    explicit Link(Bytes wire) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket_ = std::make_shared<TSocket>(fds[0]);
        sender_ = std::thread([fd = fds[1], wire = std::move(wire)] {
            for (size_t at = 0; at < wire.size();) {
                const size_t n = std::min<size_t>(1000, wire.size() - at);
                const ssize_t sent = ::send(fd, wire.data() + at, n, MSG_NOSIGNAL);
                if (sent <= 0) {
                    break;
                }
                at += static_cast<size_t>(sent);
            }
            ::close(fd);
        });
    }
    ~Link() {
        socket_->close();
        sender_.join();
    }
    TSocket& socket() { return *socket_; }

private:
    std::shared_ptr<TSocket> socket_;
    std::thread sender_;
};

Bytes readAllOf(const std::shared_ptr<apache::thrift::transport::TTransport>& message, size_t n) {
    Bytes out(n);
    if (n > 0) {
        message->readAll(out.data(), static_cast<uint32_t>(n));
    }
    return out;
}

// Decrypted on arrival or afterwards, a frame must read the same: the bytes of every size (one
// block, slice boundaries, a print block), and the same error for broken padding.
TEST(FrameReader, DecryptsOnArrivalAsTheSecurityTransportDecryptsAfterwards) {
    const size_t sizes[] = {0, 15, 16, 65519, 65520, 65536, 131072, 409600, 409603};
    for (const bool onArrival : {true, false}) {
        for (const size_t size : sizes) {
            SCOPED_TRACE(std::string(onArrival ? "on arrival" : "afterwards") + ", " + std::to_string(size));
            const Bytes plain = pattern(size, static_cast<uint32_t>(size));
            Bytes wire = frameOf(plain, kKey);
            const Bytes second = frameOf(pattern(40, 1), kKey);
            wire.insert(wire.end(), second.begin(), second.end());
            Link link(wire);
            FrameReader frames(link.socket());
            int asked = 0;
            const FrameReader::KeyChooser chooser = [&asked](const uint8_t*) -> std::optional<Key> {
                ++asked;
                return kKey;
            };
            const FrameReader::KeyChooser none;
            ASSERT_TRUE(frames.next(onArrival ? chooser : none));
            EXPECT_EQ(frames.chosenKey().has_value(), onArrival);
            EXPECT_EQ(readAllOf(frames.open(kKey), size), plain);
            ASSERT_TRUE(frames.next(onArrival ? chooser : none));
            EXPECT_EQ(readAllOf(frames.open(kKey), 40), pattern(40, 1));
            EXPECT_FALSE(frames.next(onArrival ? chooser : none));
            EXPECT_EQ(asked, onArrival ? 2 : 0);
        }
    }

    for (const bool onArrival : {true, false}) {
        SCOPED_TRACE(onArrival ? "broken padding, on arrival" : "broken padding, afterwards");
        Link link(frameOf(pattern(100000, 3), kKey, true));
        FrameReader frames(link.socket());
        ASSERT_TRUE(frames.next([onArrival](const uint8_t*) -> std::optional<Key> {
            return onArrival ? std::optional<Key>(kKey) : std::nullopt;
        }));
        try {
            readAllOf(frames.open(kKey), 1);
            ADD_FAILURE() << "a frame with broken padding was served";
        } catch (const TTransportException& e) {
            EXPECT_EQ(e.getType(), TTransportException::CORRUPTED_DATA);
            EXPECT_STREQ(e.what(), "Received a frame with invalid padding");
        }
    }
}

// The chooser sees the frame's first cipher block, which is what tells a command frame from a print
// block; a frame opened with a key other than the chosen one is decrypted afresh with that key.
TEST(FrameReader, ChooserSeesTheFirstCipherBlockAndOtherKeysStillOpenTheFrame) {
    const Bytes plain = pattern(70000, 9);
    const Bytes wire = frameOf(plain, kOtherKey);
    Link link(wire);
    FrameReader frames(link.socket());
    Bytes seen;
    ASSERT_TRUE(frames.next([&seen](const uint8_t* first) -> std::optional<Key> {
        seen.assign(first, first + 16);
        return kKey;
    }));
    EXPECT_EQ(seen, Bytes(wire.begin() + 4, wire.begin() + 20));
    EXPECT_EQ(readAllOf(frames.open(kOtherKey), plain.size()), plain);
}

} // namespace
