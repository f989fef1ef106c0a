#ifndef VARNOCK_TNONBLOCKINGSECURITYTRANSPORT_H
#define VARNOCK_TNONBLOCKINGSECURITYTRANSPORT_H

#include "TSecurityTransport.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace apache {
namespace thrift {
namespace transport {

// The frames of TSecurityTransport over an inner transport whose read returns 0 while nothing has
// arrived: the start of each frame is waited for up to a deadline, waking when its bytes arrive at
// the bottom of the stack (see waitReadable in NonblockingReadAll.h). With encryption
// off it sends and expects plain frames: the 4-byte length, then the message as it is.
// Thrift's non-virtual fast paths come from TSecurityTransport's buffer base unchanged; only how a
// frame is read and sent differs.
class TNonblockingSecurityTransport : public TSecurityTransport {
public:
    static constexpr uint32_t kMaxFrameSize = 8388608;

    TNonblockingSecurityTransport(std::shared_ptr<TTransport> transport, const uint8_t* key, uint32_t keyLen,
                                  bool encrypt = true, uint32_t sz = kDefaultBufferSize,
                                  uint32_t bufReclaimThresh = std::numeric_limits<uint32_t>::max())
        : TSecurityTransport(std::move(transport), key, keyLen, sz, bufReclaimThresh, kMaxFrameSize,
                             "Attempted to write over 2 GB to TNonblockingSecurityTransport."),
          encrypt_(encrypt) {}

    ~TNonblockingSecurityTransport() override = default;
    TNonblockingSecurityTransport(const TNonblockingSecurityTransport&) = delete;
    TNonblockingSecurityTransport& operator=(const TNonblockingSecurityTransport&) = delete;

protected:
    // Waits for, reads, checks and (when encrypting) decrypts one frame. Never reports an end of
    // input: an empty read at the start of a frame only means nothing has arrived yet.
    bool readFrame() override;
    // Polls for the header; throws TIMED_OUT once headerTimeout_ has passed without a byte.
    bool readHeader(uint8_t* header) override;
    void writeFrame(uint32_t plainLen) override;
    // Waits for the rest of a frame under the inner stack's own time limits, buffered or not.
    uint32_t readAllInner(uint8_t* buf, uint32_t len) override;

    // Debugging hooks for the bytes read; silent in production builds.
    void printAH(const uint8_t* /*begin*/, const uint8_t* /*end*/) {}
    void printAscii(const uint8_t* /*begin*/, const uint8_t* /*end*/) {}
    void printHex(const uint8_t* /*begin*/, const uint8_t* /*end*/) {}

    // How long readFrame waits for the first header byte; tests shorten it.
    std::chrono::nanoseconds headerTimeout_{std::chrono::nanoseconds(299999999999)};

private:
    bool encrypt_;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
