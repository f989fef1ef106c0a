#ifndef PRINTERSIM_FRAMEREADER_H
#define PRINTERSIM_FRAMEREADER_H

#include "SimulatorSettings.h"

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransport.h>

#include <cstdint>
#include <memory>
#include <vector>

// Takes a connection's security frames off the socket one whole frame at a time, and serves each
// through the system's security transport on its own. A message is so decoded from its frame
// alone: one that claims more bytes than its frame holds fails at the frame's end instead of
// waiting on the socket for bytes that belong to no message.
class FrameReader {
public:
    explicit FrameReader(apache::thrift::transport::TSocket& socket) : socket_(socket) {}

    // The next frame; false at a clean end of input before its first byte. A frame whose length
    // the security transport refuses is taken as its header alone, so that reading it fails with
    // the transport's own message.
    bool next();

    // Throws the security transport's own exception when the frame's length was refused.
    void checkLength();

    const std::vector<uint8_t>& frame() const { return frame_; }
    // The frame's ciphertext (empty for a refused length).
    const uint8_t* body() const { return frame_.data() + 4; }
    int64_t bodySize() const { return static_cast<int64_t>(frame_.size()) - 4; }

    // The current frame, decrypted by a security transport keyed with `key`.
    std::shared_ptr<apache::thrift::transport::TTransport> open(const SimulatorSettings::Key& key);

private:
    apache::thrift::transport::TSocket& socket_;
    std::vector<uint8_t> frame_;
};

#endif
