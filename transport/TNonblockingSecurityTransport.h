#ifndef VARNOCK_TNONBLOCKINGSECURITYTRANSPORT_H
#define VARNOCK_TNONBLOCKINGSECURITYTRANSPORT_H

#include "Sm4Cipher.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransport.h>
#include <thrift/transport/TVirtualTransport.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace apache {
namespace thrift {
namespace transport {

// The frames of TSecurityTransport over an inner transport whose read returns 0 while nothing has
// arrived: the start of each frame is polled for, every 10 ms, up to a deadline. With encryption
// off it sends and expects plain frames: the 4-byte length, then the message as it is.
class TNonblockingSecurityTransport : public TVirtualTransport<TNonblockingSecurityTransport, TBufferBase> {
public:
    static constexpr uint32_t kDefaultBufferSize = 1024;
    static constexpr uint32_t kMaxFrameSize = 8388608;

    TNonblockingSecurityTransport(std::shared_ptr<TTransport> transport, const uint8_t* key, uint32_t keyLen,
                                  bool encrypt = true, uint32_t sz = kDefaultBufferSize,
                                  uint32_t bufReclaimThresh = std::numeric_limits<uint32_t>::max())
        : transport_(std::move(transport)), cipher_(std::make_shared<Sm4Cipher>(key)), frameBufSize_(0),
          writeBufSize_(sz), keyLen_(keyLen), sendBufSize_(0), plainBufSize_(0), writeBuf_(allocateBytes(sz)),
          bufReclaimThresh_(bufReclaimThresh), maxFrameSize_(kMaxFrameSize), encrypt_(encrypt) {
        initPointers();
    }

    ~TNonblockingSecurityTransport() override = default;
    TNonblockingSecurityTransport(const TNonblockingSecurityTransport&) = delete;
    TNonblockingSecurityTransport& operator=(const TNonblockingSecurityTransport&) = delete;

    bool isOpen() const override { return transport_->isOpen(); }
    bool peek() override { return rBase_ < rBound_ || transport_->peek(); }
    void open() override { transport_->open(); }
    void close() override {
        flush();
        transport_->close();
    }

    uint32_t readEnd() override;
    uint32_t writeEnd() override;
    void flush() override;
    const std::string getOrigin() const override { return transport_->getOrigin(); }

    uint32_t readSlow(uint8_t* buf, uint32_t len) override;
    void writeSlow(const uint8_t* buf, uint32_t len) override;
    const uint8_t* borrowSlow(uint8_t* buf, uint32_t* len) override;

    std::shared_ptr<TTransport> getUnderlyingTransport() const { return transport_; }

    using TBufferBase::readAll;

protected:
    // Waits for, reads, checks and (when encrypting) decrypts one frame. Never reports an end of
    // input: an empty read at the start of a frame only means nothing has arrived yet.
    virtual bool readFrame();

    // Debugging hooks for the bytes read; silent in production builds.
    void printAH(const uint8_t* /*begin*/, const uint8_t* /*end*/) {}
    void printAscii(const uint8_t* /*begin*/, const uint8_t* /*end*/) {}
    void printHex(const uint8_t* /*begin*/, const uint8_t* /*end*/) {}

    // How long readFrame waits for the first header byte; tests shorten it.
    std::chrono::nanoseconds headerTimeout_{std::chrono::nanoseconds(299999999999)};

private:
    using Bytes = std::unique_ptr<uint8_t[]>;
    // Left uninitialised on purpose: frame buffers reach hundreds of KiB per message.
    static Bytes allocateBytes(uint32_t n) { return Bytes(new uint8_t[n == 0 ? 1 : n]); }

    void initPointers();
    void readHeader(uint8_t* header);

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
    bool encrypt_;
    // Where an empty read window points: Thrift's fast paths offset the window pointer.
    uint8_t noBytes_ = 0;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
