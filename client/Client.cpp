#include "Client.h"

#include "ProtocolLimits.h"
#include "TSecurityTransport.h"

#include <thrift/protocol/TMultiplexedProtocol.h>

using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::protocol::TProtocol;

// A reply is read whole whenever its frame is accepted: the largest frame and the largest field
// of a reply are one limit.
static_assert(static_cast<uint32_t>(qv::rpc::ProtocolLimits::kReplyFrameLimit) ==
              apache::thrift::transport::TSecurityTransport::kMaxFrameSize);

Client::Client(std::shared_ptr<Connector> connector) : connector(std::move(connector)) {}

Client::~Client() = default;

std::shared_ptr<TProtocol> Client::protocol(const char* serviceName) const {
    if (!connector) {
        return nullptr;
    }
    std::shared_ptr<TProtocol> binary = qv::rpc::ProtocolLimits::replyProtocol(connector->transport());
    if (serviceName == nullptr || *serviceName == '\0') {
        return binary;
    }
    auto multiplexed = std::make_shared<TMultiplexedProtocol>(binary, serviceName);
    qv::rpc::ProtocolLimits::apply(*multiplexed);
    return multiplexed;
}
