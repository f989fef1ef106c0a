#ifndef QV_RPC_SERVICEPROCESSOR_H
#define QV_RPC_SERVICEPROCESSOR_H

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace rpc {

// The generated processor of a service, which calls its handler through a pointer that a handler
// factory may have left empty. Without a handler every call is answered with an exception reply
// (INTERNAL_ERROR) and the connection stays usable; with one, the generated processor serves it.
// Compiled for each service into libqv-rpc (ServiceProcessors.cpp).
template <class Generated> class ServiceProcessor : public Generated {
public:
    using Generated::Generated;

protected:
    bool dispatchCall(::apache::thrift::protocol::TProtocol* in, ::apache::thrift::protocol::TProtocol* out,
                      const std::string& name, int32_t seqid, void* callContext) override;
};

// The generated processor factory of a service, making processors that refuse calls when the handler
// factory gives them no handler.
template <class GeneratedFactory, class HandlerFactory, class Processor>
class ServiceProcessorFactory : public GeneratedFactory {
public:
    using GeneratedFactory::GeneratedFactory;

    std::shared_ptr<::apache::thrift::TProcessor>
    getProcessor(const ::apache::thrift::TConnectionInfo& connInfo) override;
};

} // namespace rpc
} // namespace qv

#endif
