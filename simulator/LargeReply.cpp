/*
 * Collects a whole reply and, at flush, either passes it on untouched or sends it with a
 * placeholder expanded into filler. In the second case it does the framing and encryption itself:
 * stream corrects the string's length, works out the frame's length in advance, then encrypts and
 * writes slice after slice. Memory use thus depends on the message and the slice size, not on the
 * filler.
 */
#include "LargeReply.h"

#include "Sm4Cipher.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

using apache::thrift::transport::TTransport;

namespace {

// The control byte at each end makes a match with ordinary text unlikely.
const std::string kOpening = "\x01printer-sim large reply of ";
const std::string kClosing = " bytes\x01";
// Has to stay a multiple of 16, so that each full slice ends on a cipher block boundary.
constexpr size_t kSlice = 65536;

// A frame's length, and a string's in the binary protocol: 4 bytes, big-endian.
void putLength(uint8_t* out, uint32_t n) {
    const uint32_t bigEndian = htonl(n);
    std::memcpy(out, &bigEndian, sizeof bigEndian);
}

} // namespace

std::string LargeReply::placeholder(int64_t bytes) {
    return kOpening + std::to_string(bytes) + kClosing;
}

LargeReply::Transport::Transport(std::shared_ptr<TTransport> framed, std::shared_ptr<TTransport> raw,
                                 const SimulatorSettings::Key& key)
    : framed_(std::move(framed)), raw_(std::move(raw)), cipher_(std::make_unique<Sm4Cipher>(key.data())) {}

LargeReply::Transport::~Transport() = default;

void LargeReply::Transport::flush() {
    std::string message;
    // Moved out first, so that message_ is empty for the next reply even if framed_ throws.
    message.swap(message_);
    // Only the first placeholder in a message is looked for and grown.
    const size_t at = message.find(kOpening);
    const size_t end = at == std::string::npos ? at : message.find(kClosing, at + kOpening.size());
    // The binary protocol puts a string's 4-byte length right before it.
    if (end == std::string::npos || at < 4) {
        framed_->write(reinterpret_cast<const uint8_t*>(message.data()),
                       static_cast<uint32_t>(message.size()));
        framed_->flush();
        return;
    }
    const int64_t filler = std::stoll(message.substr(at + kOpening.size(), end - at - kOpening.size()));
    // Put back because stream takes the text from message_.
    message_.swap(message);
    stream(at, end + kClosing.size() - at, filler);
    message_.clear();
}

void LargeReply::Transport::stream(size_t at, size_t placeholderSize, int64_t filler) {
    const int64_t plainSize = static_cast<int64_t>(message_.size() - placeholderSize) + filler;
    // Padding adds 1 to 16 bytes: 1060 plain bytes give 1072, and so do 1056.
    const int64_t cipherSize = plainSize - plainSize % 16 + 16;
    if (filler < 0 || filler > 0x7FFFFFFF || cipherSize > 0x7FFFFFF0) {
        throw std::runtime_error("a large reply of " + std::to_string(filler) + " bytes cannot be framed");
    }
    putLength(reinterpret_cast<uint8_t*>(&message_[at - 4]), static_cast<uint32_t>(filler));
    // The plaintext in three parts: up to the text, the filler, after the text.
    const int64_t head = static_cast<int64_t>(at);
    const int64_t tailFrom = static_cast<int64_t>(at + placeholderSize);
    // Copies `count` bytes of the grown message from `offset` on. With head 10 and filler 2,
    // offset 8 and count 5 take 2 bytes of the head, 2 of filler and 1 of the tail.
    const auto plainAt = [&](int64_t offset, uint8_t* out, int64_t count) {
        while (count > 0) {
            int64_t n = 0;
            if (offset < head) {
                n = std::min(count, head - offset);
                std::memcpy(out, message_.data() + offset, static_cast<size_t>(n));
            } else if (offset < head + filler) {
                n = std::min(count, head + filler - offset);
                std::memset(out, 'x', static_cast<size_t>(n));
            } else {
                n = count;
                std::memcpy(out, message_.data() + tailFrom + (offset - head - filler),
                            static_cast<size_t>(n));
            }
            offset += n;
            out += n;
            count -= n;
        }
    };

    std::vector<uint8_t> plain(kSlice + 16);
    // Room for the 4-byte length, a full slice and the padded last block, which can all fall into
    // one write.
    std::vector<uint8_t> sent(kSlice + 32 + 4);
    putLength(sent.data(), static_cast<uint32_t>(cipherSize));
    uint32_t pending = 4;
    const int64_t wholeBlocks = plainSize - plainSize % 16;
    int64_t done = 0;
    for (;;) {
        // Zero when the plaintext is shorter than one block; the padded tail is then the only
        // ciphertext.
        const int64_t slice = std::min<int64_t>(kSlice, wholeBlocks - done);
        plainAt(done, plain.data(), slice);
        cipher_->encryptBlocks(plain.data(), slice, sent.data() + pending);
        pending += static_cast<uint32_t>(slice);
        done += slice;
        if (done == wholeBlocks) {
            // From 0 to 15 bytes; with 0 the tail is a full block of padding, which cipherSize has
            // already counted.
            const int64_t rest = plainSize - done;
            plainAt(done, plain.data(), rest);
            int64_t tail = 0;
            cipher_->encrypt(plain.data(), rest, sent.data() + pending, &tail);
            raw_->write(sent.data(), pending + static_cast<uint32_t>(tail));
            raw_->flush();
            return;
        }
        raw_->write(sent.data(), pending);
        pending = 0;
    }
}
