#include "FrameReader.h"

#include "ProtocolLimits.h"
#include "TSecurityTransport.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <string>

using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

bool FrameReader::next() {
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
    if (size > 0 && size % 16 == 0 && static_cast<uint32_t>(size) <= TSecurityTransport::kMaxFrameSize) {
        frame_.resize(4 + static_cast<size_t>(size));
        socket_.readAll(frame_.data() + 4, static_cast<uint32_t>(size));
    }
    return true;
}

std::shared_ptr<TTransport> FrameReader::open(const SimulatorSettings::Key& key) {
    const auto bytes = std::make_shared<TMemoryBuffer>(frame_.data(), static_cast<uint32_t>(frame_.size()));
    return std::make_shared<TSecurityTransport>(bytes, key.data(), static_cast<uint32_t>(key.size()));
}

void FrameReader::checkLength() {
    if (bodySize() > 0) {
        return;
    }
    const SimulatorSettings::Key anyKey{};
    uint8_t byte = 0;
    open(anyKey)->readAll(&byte, 1);
}
