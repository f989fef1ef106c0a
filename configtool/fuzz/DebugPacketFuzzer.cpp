// What the printer sends in USB debug mode, read packet after packet as the command debug page
// reads it. The bytes come in pieces of sizes the input chooses, as a USB channel delivers them,
// with a wait that times out between pieces; the end of the input ends the channel.
#include "DebugPacket.h"
#include "FuzzApplication.h"

#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TVirtualTransport;

class PieceTransport : public TVirtualTransport<PieceTransport> {
public:
    PieceTransport(const uint8_t* data, size_t size, size_t pieceSize, bool timeOuts)
        : data_(data), size_(size), pieceSize_(pieceSize), timeOuts_(timeOuts) {}

    bool isOpen() const override { return true; }

    uint32_t read(uint8_t* buf, uint32_t len) {
        if (at_ >= size_) {
            throw TTransportException(TTransportException::END_OF_FILE, "end of input");
        }
        if (pieceLeft_ == 0) {
            pieceLeft_ = pieceSize_;
            if (timeOuts_ && at_ > 0 && timeOutsLeft_ > 0) {
                --timeOutsLeft_;
                throw TTransportException(TTransportException::TIMED_OUT, "no bytes yet");
            }
        }
        const size_t moved = std::min({static_cast<size_t>(len), pieceLeft_, size_ - at_});
        std::copy(data_ + at_, data_ + at_ + moved, buf);
        at_ += moved;
        pieceLeft_ -= moved;
        return static_cast<uint32_t>(moved);
    }

    void write(const uint8_t*, uint32_t) {}

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    size_t pieceSize_;
    size_t pieceLeft_ = 0;
    bool timeOuts_;
    // A real time-out is a wait of the channel's own; here it costs only the reader's pause, so an
    // input gets a few of them, not one per byte.
    int timeOutsLeft_ = 32;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

// The first byte: the piece size (1 to 128) and whether a time-out comes between pieces.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t pieceSize = 1u + (data[0] & 0x7Fu);
    const bool timeOuts = (data[0] & 0x80u) != 0;
    auto transport = std::make_shared<PieceTransport>(data + 1, size - 1, pieceSize, timeOuts);
    auto backlog = std::make_shared<std::string>();
    // Every packet but the last consumes at least one byte; the bound only guards the loop.
    for (size_t packets = 0; packets <= size; ++packets) {
        DebugPacket packet(transport, backlog);
        uint64_t count = 0;
        try {
            if (packet.read(count) && packet.payload().size() > DebugPacket::kLargestPayload) {
                std::abort();
            }
        } catch (const TTransportException&) {
            break;
        }
    }
    return 0;
}
