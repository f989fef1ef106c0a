/*
 * Builds the Thrift configuration and binary protocols that hold RPC messages to the limits in
 * ProtocolLimits. Requests and replies share one construction path and differ only in string and
 * container bounds. The reply path also adjusts the transport's configuration, and the factory
 * leads back to the ordinary path.
 */
#include "ProtocolLimits.h"

namespace qv {
namespace rpc {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolFactory;
using apache::thrift::transport::TTransport;

namespace {

class LimitedBinaryProtocolFactory : public TProtocolFactory {
public:
    std::shared_ptr<TProtocol> getProtocol(std::shared_ptr<TTransport> transport) override {
        return ProtocolLimits::binaryProtocol(std::move(transport));
    }
};

} // namespace

std::shared_ptr<TConfiguration> ProtocolLimits::configuration() {
    return std::make_shared<TConfiguration>(kMaxMessageSize, kMaxFrameSize, kRecursionLimit);
}

void ProtocolLimits::apply(TProtocol& protocol) {
    protocol.setRecurisionLimit(kRecursionLimit); // sic: Thrift's spelling
    // Only TBinaryProtocol itself matches the cast; another instantiation of Thrift's binary
    // protocol template gets just the recursion limit.
    if (auto* binary = dynamic_cast<TBinaryProtocol*>(&protocol)) {
        binary->setStringSizeLimit(kStringSizeLimit);
        binary->setContainerSizeLimit(kContainerSizeLimit);
    }
}

namespace {

std::shared_ptr<TBinaryProtocol> limitedBinaryProtocol(std::shared_ptr<TTransport> transport,
                                                       int32_t stringLimit, int32_t containerLimit) {
    auto protocol =
        std::make_shared<TBinaryProtocol>(std::move(transport), stringLimit, containerLimit, false, true);
    // The constructor takes the two size limits but no recursion limit, so that is set afterwards.
    protocol->setRecurisionLimit(ProtocolLimits::kRecursionLimit);
    return protocol;
}

} // namespace

std::shared_ptr<TBinaryProtocol> ProtocolLimits::binaryProtocol(std::shared_ptr<TTransport> transport) {
    return limitedBinaryProtocol(std::move(transport), kStringSizeLimit, kContainerSizeLimit);
}

std::shared_ptr<TBinaryProtocol> ProtocolLimits::replyProtocol(std::shared_ptr<TTransport> transport) {
    if (transport) {
        const std::shared_ptr<TConfiguration> config = transport->getConfiguration();
        // The budget is only raised, so a larger one stays. The configuration object is changed in
        // place, so other transports holding the same object see the new value too.
        if (config && config->getMaxMessageSize() < kMaxMessageSize) {
            config->setMaxMessageSize(kMaxMessageSize);
        }
    }
    return limitedBinaryProtocol(std::move(transport), kReplyFrameLimit, kReplyFrameLimit);
}

std::shared_ptr<TProtocolFactory> ProtocolLimits::binaryProtocolFactory() {
    return std::make_shared<LimitedBinaryProtocolFactory>();
}

} // namespace rpc
} // namespace qv
