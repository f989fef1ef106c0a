// Feeds arbitrary bytes, as the inner transport, to both frame readers: the blocking one, and
// the non-blocking one with and without encryption. Only TTransportException may come out.
#include "TNonblockingSecurityTransport.h"
#include "TSecurityTransport.h"

#include <thrift/transport/TBufferTransports.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

// Same key as the seed corpus, so that seeds decrypt and reach the message path.
const uint8_t kKey[16] = {0x51, 0x56, 0x2d, 0x70, 0x72, 0x69, 0x6e, 0x74,
                          0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x31};

// An exhausted input must end the wait for the next header at once, not after 300 s.
class NoWaitTransport : public TNonblockingSecurityTransport {
public:
    NoWaitTransport(std::shared_ptr<TTransport> inner, bool encrypt)
        : TNonblockingSecurityTransport(std::move(inner), kKey, sizeof kKey, encrypt) {
        headerTimeout_ = std::chrono::nanoseconds(0);
    }
};

std::shared_ptr<TMemoryBuffer> innerOver(const uint8_t* data, size_t size) {
    // The inner buffer's own message limit is lifted so that only the frame rules bound reading.
    return std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size),
                                           TMemoryBuffer::OBSERVE,
                                           std::make_shared<TConfiguration>(0x7FFFFFFF));
}

// Reads in steps whose sizes come from the input, so that partial windows are exercised too.
template <class Transport> void drain(Transport& transport, uint32_t step) {
    std::vector<uint8_t> buf(step);
    try {
        for (int i = 0; i < 64; ++i) {
            if (transport.read(buf.data(), step) == 0) {
                break;
            }
            transport.readEnd();
        }
    } catch (const TTransportException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint32_t step = 1u + (data[0] & 0x3Fu) * 97u;
    ++data;
    --size;

    TSecurityTransport blocking(innerOver(data, size), kKey, sizeof kKey);
    drain(blocking, step);

    NoWaitTransport encrypted(innerOver(data, size), true);
    drain(encrypted, step);

    NoWaitTransport plain(innerOver(data, size), false);
    drain(plain, step);
    return 0;
}
