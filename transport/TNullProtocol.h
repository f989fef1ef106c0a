#ifndef VARNOCK_TNULLPROTOCOL_H
#define VARNOCK_TNULLPROTOCOL_H

#include <thrift/protocol/TVirtualProtocol.h>
#include <thrift/transport/TTransport.h>

#include <cstdint>
#include <memory>
#include <string>

namespace apache {
namespace thrift {
namespace protocol {

// A protocol that knows no structure: readBinary hands over whatever raw bytes one read of the
// transport delivers. Every other operation throws NOT_IMPLEMENTED.
class TNullProtocol : public TVirtualProtocol<TNullProtocol, TProtocolDefaults> {
public:
    static constexpr uint32_t kMaxRead = 8192;

    explicit TNullProtocol(std::shared_ptr<transport::TTransport> trans);

    // One read of at most kMaxRead bytes, no length prefix; 0 and an empty string when the
    // transport had nothing.
    uint32_t readBinary(std::string& str);
};

} // namespace protocol
} // namespace thrift
} // namespace apache

#endif
