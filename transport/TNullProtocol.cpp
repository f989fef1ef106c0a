#include "TNullProtocol.h"

#include <array>

namespace apache {
namespace thrift {
namespace protocol {

TNullProtocol::TNullProtocol(std::shared_ptr<transport::TTransport> trans)
    : TVirtualProtocol<TNullProtocol, TProtocolDefaults>(std::move(trans)) {}

uint32_t TNullProtocol::readBinary(std::string& str) {
    // A buffer per call: protocols on different threads must not share one.
    std::array<uint8_t, kMaxRead> buf;
    const uint32_t got = ptrans_->read(buf.data(), kMaxRead);
    str.assign(reinterpret_cast<const char*>(buf.data()), got);
    return got;
}

} // namespace protocol
} // namespace thrift
} // namespace apache
