#include "TSecurityTransport.h"

#include <algorithm>
#include <cstring>

namespace apache {
namespace thrift {
namespace transport {

namespace {

// Largest message a frame can carry; beyond it the length field would overflow.
constexpr uint64_t kMaxWriteBuffer = 0x7FFFFFFF;

void putLength(uint8_t* out, uint32_t n) {
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
}

int32_t getLength(const uint8_t* in) {
    const uint32_t n = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
    return static_cast<int32_t>(n);
}

} // namespace

void TSecurityTransport::throwTooLarge() const {
    throw TTransportException(TTransportException::BAD_ARGS, tooLargeMessage_);
}

void TSecurityTransport::initPointers() {
    setReadBuffer(&noBytes_, 0);
    setWriteBuffer(writeBuf_.get(), writeBufSize_);
    // Reserve the header slot; flush fills it.
    const uint8_t reserved[kFrameHeaderSize] = {0, 0, 0, 0};
    write(reserved, kFrameHeaderSize);
}

bool TSecurityTransport::readHeader(uint8_t* header) {
    uint32_t got = 0;
    while (got < kFrameHeaderSize) {
        const uint32_t n = transport_->read(header + got, kFrameHeaderSize - got);
        if (n == 0) {
            if (got == 0) {
                return false;
            }
            throw TTransportException(TTransportException::END_OF_FILE,
                                      "No more data to read after partial frame header.");
        }
        got += n;
    }
    return true;
}

uint32_t TSecurityTransport::frameSizeOf(const uint8_t* header) const {
    const int32_t size = getLength(header);
    if (size < 0) {
        throw TTransportException(TTransportException::UNKNOWN, "Frame size has negative value");
    }
    const auto frameSize = static_cast<uint32_t>(size);
    if (frameSize > maxFrameSize_) {
        throw TTransportException(TTransportException::CORRUPTED_DATA, "Received an oversized frame");
    }
    return frameSize;
}

void TSecurityTransport::checkCipherSize(uint32_t frameSize) {
    if (frameSize == 0 || frameSize % Sm4Cipher::kBlockSize != 0) {
        throw TTransportException(TTransportException::CORRUPTED_DATA,
                                  "Received an invalid encrypt size frame");
    }
}

uint8_t* TSecurityTransport::readFrameBody(uint32_t frameSize) {
    if (frameSize > frameBufSize_) {
        frameBuf_.reset();
        frameBufSize_ = 0;
        frameBuf_ = allocateBytes(frameSize);
        frameBufSize_ = frameSize;
    }
    // A short count from an inner transport that does not throw must not leave stale bytes in the frame.
    if (frameSize > 0 && readAllInner(frameBuf_.get(), frameSize) != frameSize) {
        throw TTransportException(TTransportException::END_OF_FILE, "No more data to read.");
    }
    return frameBuf_.get();
}

void TSecurityTransport::serveDecrypted(uint32_t frameSize) {
    if (frameSize > plainBufSize_) {
        plainBuf_.reset();
        plainBufSize_ = 0;
        plainBuf_ = allocateBytes(frameSize);
        plainBufSize_ = frameSize;
    }
    int64_t plainLen = 0;
    if (!cipher_->decrypt(frameBuf_.get(), frameSize, plainBuf_.get(), &plainLen)) {
        throw TTransportException(TTransportException::CORRUPTED_DATA,
                                  "Received a frame with invalid padding");
    }
    // Thrift's message size limit counts per message; one frame is one message, so a long job
    // sent in many frames never adds up to it.
    resetConsumedMessageSize();
    setReadBuffer(plainBuf_.get(), static_cast<uint32_t>(plainLen));
}

void TSecurityTransport::servePlain(uint32_t frameSize) {
    resetConsumedMessageSize();
    setReadBuffer(frameSize > 0 ? frameBuf_.get() : &noBytes_, frameSize);
}

bool TSecurityTransport::readFrame() {
    clearReadWindow();
    uint8_t header[kFrameHeaderSize];
    if (!readHeader(header)) {
        return false;
    }
    const uint32_t frameSize = frameSizeOf(header);
    checkCipherSize(frameSize);
    readFrameBody(frameSize);
    serveDecrypted(frameSize);
    return true;
}

uint32_t TSecurityTransport::readSlow(uint8_t* buf, uint32_t len) {
    const auto have = static_cast<uint32_t>(rBound_ - rBase_);
    if (have > 0) {
        // Hand over what is left; reading on could block on the inner transport, or the next
        // frame be long in coming.
        std::memcpy(buf, rBase_, have);
        rBase_ = rBound_;
        return have;
    }
    if (!readFrame()) {
        return 0;
    }
    const uint32_t give = std::min(len, static_cast<uint32_t>(rBound_ - rBase_));
    if (give > 0) {
        std::memcpy(buf, rBase_, give);
        rBase_ += give;
    }
    return give;
}

void TSecurityTransport::writeSlow(const uint8_t* buf, uint32_t len) {
    const auto have = static_cast<uint64_t>(wBase_ - writeBuf_.get());
    const uint64_t need = have + len;
    if (need > kMaxWriteBuffer) {
        throwTooLarge();
    }
    uint64_t capacity = writeBufSize_ == 0 ? 1 : writeBufSize_;
    while (capacity < need) {
        capacity *= 2;
    }
    Bytes grown = allocateBytes(static_cast<uint32_t>(capacity));
    if (have > 0) {
        std::memcpy(grown.get(), writeBuf_.get(), have);
    }
    writeBuf_ = std::move(grown);
    writeBufSize_ = static_cast<uint32_t>(capacity);
    setWriteBuffer(writeBuf_.get() + have, static_cast<uint32_t>(capacity - have));
    if (len > 0) {
        std::memcpy(wBase_, buf, len);
        wBase_ += len;
    }
}

const uint8_t* TSecurityTransport::borrowSlow(uint8_t* /*buf*/, uint32_t* /*len*/) {
    return nullptr;
}

void TSecurityTransport::flush() {
    const auto plainLen = static_cast<uint32_t>(wBase_ - writeBuf_.get()) - kFrameHeaderSize;
    putLength(writeBuf_.get(), plainLen);
    if (plainLen > 0) {
        // The message is dropped before sending, so a failed send cannot resend it later.
        wBase_ = writeBuf_.get() + kFrameHeaderSize;
        writeFrame(plainLen);
    }
    transport_->flush();

    if (writeBufSize_ > bufReclaimThresh_) {
        writeBuf_ = allocateBytes(kDefaultBufferSize);
        writeBufSize_ = kDefaultBufferSize;
        setWriteBuffer(writeBuf_.get() + kFrameHeaderSize, kDefaultBufferSize - kFrameHeaderSize);
    }
    if (sendBufSize_ > bufReclaimThresh_) {
        sendBuf_.reset();
        sendBufSize_ = 0;
    }
}

void TSecurityTransport::writeFrame(uint32_t plainLen) {
    int64_t cipherLen = 0;
    cipher_->encrypt(nullptr, plainLen, nullptr, &cipherLen);
    if (cipherLen > std::numeric_limits<int32_t>::max()) {
        throwTooLarge();
    }
    // ECB lets a frame go out in slices, each sent as soon as it is encrypted: the peer takes in
    // (and may decrypt) the start of a large frame while its end is still being encrypted. The
    // bytes are those of the whole frame encrypted at once.
    const uint32_t sendCapacity = static_cast<uint32_t>(
        std::min<int64_t>(cipherLen, kSendSlice + Sm4Cipher::kBlockSize) + kFrameHeaderSize);
    if (sendBufSize_ < sendCapacity) {
        sendBuf_.reset();
        sendBufSize_ = 0;
        sendBuf_ = allocateBytes(sendCapacity);
        sendBufSize_ = sendCapacity;
    }
    const uint8_t* plain = writeBuf_.get() + kFrameHeaderSize;
    const uint32_t wholeBlocks = plainLen - plainLen % static_cast<uint32_t>(Sm4Cipher::kBlockSize);
    putLength(sendBuf_.get(), static_cast<uint32_t>(cipherLen));
    uint32_t pending = kFrameHeaderSize;
    uint32_t done = 0;
    for (;;) {
        const uint32_t slice = std::min(kSendSlice, wholeBlocks - done);
        cipher_->encryptBlocks(plain + done, slice, sendBuf_.get() + pending);
        pending += slice;
        done += slice;
        if (done == wholeBlocks) {
            // The last, padded block travels with the last slice.
            int64_t tailLen = 0;
            cipher_->encrypt(plain + done, plainLen - done, sendBuf_.get() + pending, &tailLen);
            pending += static_cast<uint32_t>(tailLen);
            transport_->write(sendBuf_.get(), pending);
            return;
        }
        transport_->write(sendBuf_.get(), pending);
        pending = 0;
    }
}

void TSecurityTransport::writePlainFrame(uint32_t plainLen) {
    transport_->write(writeBuf_.get(), plainLen + kFrameHeaderSize);
}

// Returns 0: no caller of the system uses the count.
uint32_t TSecurityTransport::readEnd() {
    const bool bytesLeft = rBase_ < rBound_;
    if (bytesLeft) {
        clearReadWindow();
    }
    // Both copies of a large message go: kept, one 60 MB reply would hold twice that for as long
    // as its link lives.
    if (frameBufSize_ > bufReclaimThresh_ || plainBufSize_ > bufReclaimThresh_) {
        frameBuf_.reset();
        frameBufSize_ = 0;
        plainBuf_.reset();
        plainBufSize_ = 0;
        setReadBuffer(&noBytes_, 0);
    }
    resetConsumedMessageSize();
    if (bytesLeft) {
        throw TTransportException(TTransportException::CORRUPTED_DATA,
                                  "Bytes left in a frame after its message");
    }
    return 0;
}

uint32_t TSecurityTransport::writeEnd() {
    return static_cast<uint32_t>(wBase_ - writeBuf_.get());
}

} // namespace transport
} // namespace thrift
} // namespace apache
