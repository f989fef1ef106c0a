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
    if (auto* binary = dynamic_cast<TBinaryProtocol*>(&protocol)) {
        binary->setStringSizeLimit(kStringSizeLimit);
        binary->setContainerSizeLimit(kContainerSizeLimit);
    }
}

std::shared_ptr<TBinaryProtocol> ProtocolLimits::binaryProtocol(std::shared_ptr<TTransport> transport) {
    auto protocol = std::make_shared<TBinaryProtocol>(std::move(transport), kStringSizeLimit,
                                                      kContainerSizeLimit, false, true);
    protocol->setRecurisionLimit(kRecursionLimit);
    return protocol;
}

std::shared_ptr<TProtocolFactory> ProtocolLimits::binaryProtocolFactory() {
    return std::make_shared<LimitedBinaryProtocolFactory>();
}

} // namespace rpc
} // namespace qv
