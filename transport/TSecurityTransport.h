#ifndef VARNOCK_TSECURITYTRANSPORT_H
#define VARNOCK_TSECURITYTRANSPORT_H

#include "FlushThenClose.h"
#include "Sm4Cipher.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransport.h>
#include <thrift/transport/TVirtualTransport.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace apache {
namespace thrift {
namespace transport {

// Sends each message as one SM4 frame: a 4-byte big-endian signed length N, then the SM4-ECB
// ciphertext (PKCS#7) of the bytes written since the previous flush. Reads one such frame at a
// time and serves the decrypted message. One instance serves one thread at a time.
class TSecurityTransport : public TVirtualTransport<TSecurityTransport, TBufferBase> {
public:
    static constexpr uint32_t kDefaultBufferSize = 1024;
    static constexpr uint32_t kMaxFrameSize = 268435456;

    TSecurityTransport(std::shared_ptr<TTransport> transport, const uint8_t* key, uint32_t keyLen,
                       uint32_t sz = kDefaultBufferSize,
                       uint32_t bufReclaimThresh = std::numeric_limits<uint32_t>::max())
        : TSecurityTransport(std::move(transport), key, keyLen, sz, bufReclaimThresh, kMaxFrameSize,
                             "Attempted to write over 2 GB to TSecurityTransport.") {}

    ~TSecurityTransport() override = default;
    TSecurityTransport(const TSecurityTransport&) = delete;
    TSecurityTransport& operator=(const TSecurityTransport&) = delete;

    bool isOpen() const override { return transport_->isOpen(); }
    bool peek() override { return rBase_ < rBound_ || transport_->peek(); }
    // What is left of a message read on the previous connection never reaches a call on the next.
    void open() override {
        clearReadWindow();
        transport_->open();
    }
    void close() override {
        clearReadWindow();
        flushThenClose([this] { flush(); }, *transport_);
    }

    // A frame holds one message: bytes of it left unread are dropped and fail the read as
    // CORRUPTED_DATA, so that they never start the next message.
    uint32_t readEnd() override;
    // Drops what is left of the frame being read.
    void discardUnread() { clearReadWindow(); }
    // Drops what was written since the last flush.
    void discardUnwritten() { wBase_ = writeBuf_.get() + kFrameHeaderSize; }
    uint32_t writeEnd() override;
    void flush() override;
    const std::string getOrigin() const override { return transport_->getOrigin(); }

    uint32_t readSlow(uint8_t* buf, uint32_t len) override;
    void writeSlow(const uint8_t* buf, uint32_t len) override;
    const uint8_t* borrowSlow(uint8_t* buf, uint32_t* len) override;

    std::shared_ptr<TTransport> getUnderlyingTransport() const { return transport_; }

    // The largest frame accepted on reading. A program whose replies are far smaller than the
    // class's own cap sets its own, so that a larger frame fails at its header, before anything
    // is allocated for it.
    void setMaxFrameSize(uint32_t maxFrameSize) { maxFrameSize_ = maxFrameSize; }

    using TBufferBase::readAll;

protected:
    static constexpr uint32_t kFrameHeaderSize = 4;
    // A frame is encrypted and handed to the inner transport this much at a time.
    static constexpr uint32_t kSendSlice = 65536;

    // For transports that keep this frame format but bound frames by maxFrameSize and name
    // themselves in tooLargeMessage, the text of the error for a message too large to frame.
    TSecurityTransport(std::shared_ptr<TTransport> transport, const uint8_t* key, uint32_t keyLen,
                       uint32_t sz, uint32_t bufReclaimThresh, uint32_t maxFrameSize,
                       const char* tooLargeMessage)
        : transport_(std::move(transport)), cipher_(std::make_shared<Sm4Cipher>(key)), frameBufSize_(0),
          writeBufSize_(sz), keyLen_(keyLen), sendBufSize_(0), plainBufSize_(0), writeBuf_(allocateBytes(sz)),
          bufReclaimThresh_(bufReclaimThresh), maxFrameSize_(maxFrameSize),
          tooLargeMessage_(tooLargeMessage) {
        initPointers();
    }

    // Reads, checks and decrypts one frame; false on a clean end of input before the header.
    virtual bool readFrame();
    // Fills header with the next frame's length field; false on a clean end of input before it.
    virtual bool readHeader(uint8_t* header);
    // Sends the plainLen bytes after the header slot of the write buffer as one encrypted frame.
    virtual void writeFrame(uint32_t plainLen);
    // Reads exactly len bytes of a frame already begun from the inner transport.
    virtual uint32_t readAllInner(uint8_t* buf, uint32_t len) { return transport_->readAll(buf, len); }

    // The steps of readFrame, for transports that read the frames in their own way.
    // Empties the read window, so that no stale window survives a failed read.
    void clearReadWindow() { setReadBuffer(&noBytes_, 0); }
    // The frame length in header, checked against the sign and the frame cap.
    uint32_t frameSizeOf(const uint8_t* header) const;
    // Throws unless frameSize can be a whole SM4 ciphertext.
    static void checkCipherSize(uint32_t frameSize);
    // Reads frameSize bytes of frame body; returns where they are.
    uint8_t* readFrameBody(uint32_t frameSize);
    // Decrypts the frame body just read and serves the message.
    void serveDecrypted(uint32_t frameSize);
    // Serves the frame body just read as the message itself.
    void servePlain(uint32_t frameSize);

    // Sends the message as it is: the filled-in header slot, then the bytes after it.
    void writePlainFrame(uint32_t plainLen);

private:
    using Bytes = std::unique_ptr<uint8_t[]>;
    // Left uninitialised on purpose: frame buffers reach hundreds of KiB per message.
    static Bytes allocateBytes(uint32_t n) { return Bytes(new uint8_t[n == 0 ? 1 : n]); }

    void initPointers();
    [[noreturn]] void throwTooLarge() const;

    std::shared_ptr<TTransport> transport_;
    std::shared_ptr<Sm4Cipher> cipher_;
    uint32_t frameBufSize_;
    uint32_t writeBufSize_;
    [[maybe_unused]] uint32_t keyLen_;
    uint32_t sendBufSize_;
    uint32_t plainBufSize_;
    Bytes frameBuf_;
    Bytes writeBuf_;
    Bytes sendBuf_;
    Bytes plainBuf_;
    uint32_t bufReclaimThresh_;
    uint32_t maxFrameSize_;
    const char* tooLargeMessage_;
    // Where an empty read window points: Thrift's fast paths offset the window pointer.
    uint8_t noBytes_ = 0;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
