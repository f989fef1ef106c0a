/*
 * Takes one length-prefixed encrypted frame at a time off a socket and serves its plaintext from
 * memory. Calls go in order: next reads the header and, for an acceptable length, lets readBody
 * fetch and perhaps decrypt the body; checkLength and open then work on that frame alone. The
 * buffers are reused, so a further call to next overwrites the bytes behind a transport that open
 * has handed out.
 */
#include "FrameReader.h"

#include "ProtocolLimits.h"
#include "Sm4Cipher.h"
#include "TSecurityTransport.h"

#include <algorithm>

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <string>

using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

// A print block arrives in slices of this size; each is decrypted as soon as it is in.
constexpr uint32_t kSlice = 65536;

} // namespace

FrameReader::FrameReader(TSocket& socket) : socket_(socket) {}

FrameReader::~FrameReader() = default;

bool FrameReader::next(const KeyChooser& chooser) {
    // Cleared first, so that open cannot match the previous frame's key and serve its old
    // plaintext.
    chosenKey_.reset();
    frame_.resize(4);
    uint32_t have = 0;
    while (have < 4) {
        const uint32_t got = socket_.read(frame_.data() + have, 4 - have);
        if (got == 0) {
            if (have == 0) {
                return false;
            }
            throw TTransportException(TTransportException::END_OF_FILE,
                                      "No more data to read after partial frame header.");
        }
        have += got;
    }
    const int32_t size =
        static_cast<int32_t>(static_cast<uint32_t>(frame_[0]) << 24 | static_cast<uint32_t>(frame_[1]) << 16 |
                             static_cast<uint32_t>(frame_[2]) << 8 | frame_[3]);
    // The system's frame limit is below the transport's own: a length past it is refused before
    // anything is allocated for it, instead of waiting for the bytes it announces.
    if (size > qv::rpc::ProtocolLimits::kMaxFrameSize &&
        static_cast<uint32_t>(size) <= TSecurityTransport::kMaxFrameSize) {
        throw TTransportException(TTransportException::CORRUPTED_DATA,
                                  "Frame size " + std::to_string(size) + " exceeds the limit");
    }
    // A length that is zero, negative or no multiple of 16 leaves frame_ at its 4 header bytes,
    // which is how checkLength recognises a refused frame.
    if (size > 0 && size % 16 == 0 && static_cast<uint32_t>(size) <= TSecurityTransport::kMaxFrameSize) {
        readBody(static_cast<uint32_t>(size), chooser);
    }
    return true;
}

void FrameReader::readBody(uint32_t size, const KeyChooser& chooser) {
    frame_.resize(4 + static_cast<size_t>(size));
    uint8_t* const body = frame_.data() + 4;
    const Sm4Cipher* cipher = nullptr;
    uint32_t have = 0;
    while (have < size) {
        const uint32_t slice = std::min(kSlice, size - have);
        socket_.readAll(body + have, slice);
        // The first slice holds at least 16 bytes, since size is a positive multiple of 16, so the
        // chooser gets a whole block.
        if (have == 0 && chooser) {
            chosenKey_ = chooser(body);
            if (chosenKey_) {
                cipher = &cipherFor(*chosenKey_);
                plain_.resize(size);
            }
        }
        if (cipher != nullptr) {
            // The last block waits for the end: decrypting it checks the padding of the whole.
            const uint32_t blocks = have + slice == size ? slice - 16 : slice;
            // Slices start on block boundaries because kSlice is a multiple of 16. A body of 65552
            // bytes comes as 65536 and 16, and the second pass decrypts nothing here.
            cipher->decryptBlocks(body + have, blocks, plain_.data() + have);
        }
        have += slice;
    }
    if (cipher != nullptr) {
        int64_t lastPlain = 0;
        // With size 48 and 5 plain bytes in the last block, the result is 32 + 5 = 37.
        plainSize_ = cipher->decrypt(body + size - 16, 16, plain_.data() + size - 16, &lastPlain)
                         ? size - 16 + lastPlain
                         : -1;
    }
}

const Sm4Cipher& FrameReader::cipherFor(const SimulatorSettings::Key& key) {
    if (!cipher_ || cipherKey_ != key) {
        // Built before cipherKey_ changes, so that a throwing constructor leaves the old key and
        // cipher matching.
        cipher_ = std::make_unique<Sm4Cipher>(key.data());
        cipherKey_ = key;
    }
    return *cipher_;
}

std::shared_ptr<TTransport> FrameReader::open(const SimulatorSettings::Key& key) {
    if (chosenKey_ == key) {
        if (plainSize_ < 0) {
            throw TTransportException(TTransportException::CORRUPTED_DATA, "Received a frame with invalid padding");
        }
        return std::make_shared<TMemoryBuffer>(plain_.data(), static_cast<uint32_t>(plainSize_));
    }
    const auto bytes = std::make_shared<TMemoryBuffer>(frame_.data(), static_cast<uint32_t>(frame_.size()));
    return std::make_shared<TSecurityTransport>(bytes, key.data(), static_cast<uint32_t>(key.size()));
}

void FrameReader::checkLength() {
    if (bodySize() > 0) {
        return;
    }
    // There is no ciphertext in frame_, so the key has no effect; asking for one byte makes the
    // transport examine the length.
    const SimulatorSettings::Key anyKey{};
    uint8_t byte = 0;
    open(anyKey)->readAll(&byte, 1);
}
