// The processors and processor factories of every service, compiled once into libqv-rpc.

#include "DeviceService.h"
#include "FactoryService.h"
#include "LogService.h"
#include "PrintManagementService.h"
#include "PrintService.h"
#include "ProxyService.h"
#include "ScanService.h"
#include "SecurityService.h"
#include "SystemService.h"
#include "UserService.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransport.h>

#include <type_traits>
#include <utility>

using apache::thrift::TApplicationException;
using apache::thrift::TConnectionInfo;
using apache::thrift::TProcessor;
using apache::thrift::protocol::TProtocol;

namespace qv {
namespace rpc {

namespace {

// Answers a call whose header has been read as an unknown method is answered, but as the server's
// own fault: the arguments are read and dropped, so the next call on the connection is served.
void refuseCallWithoutHandler(TProtocol* in, TProtocol* out, const std::string& name, int32_t seqid) {
    in->skip(apache::thrift::protocol::T_STRUCT);
    in->readMessageEnd();
    in->getTransport()->readEnd();

    const TApplicationException failure(TApplicationException::INTERNAL_ERROR,
                                        "No handler to serve '" + name + "'");
    out->writeMessageBegin(name, apache::thrift::protocol::T_EXCEPTION, seqid);
    failure.write(out);
    out->writeMessageEnd();
    out->getTransport()->writeEnd();
    out->getTransport()->flush();
}

} // namespace

template <class Generated>
bool ServiceProcessor<Generated>::dispatchCall(TProtocol* in, TProtocol* out, const std::string& name,
                                               int32_t seqid, void* callContext) {
    if (!this->iface_) {
        refuseCallWithoutHandler(in, out, name, seqid);
        return true;
    }
    return Generated::dispatchCall(in, out, name, seqid, callContext);
}

template <class GeneratedFactory, class HandlerFactory, class Processor>
std::shared_ptr<TProcessor>
ServiceProcessorFactory<GeneratedFactory, HandlerFactory, Processor>::getProcessor(
    const TConnectionInfo& connInfo) {
    using Handler = std::remove_pointer_t<decltype(this->handlerFactory_->getHandler(connInfo))>;
    // The release step keeps the handler factory alive and hands the handler back to it with the
    // processor's last reference; for an empty handler it does nothing.
    apache::thrift::ReleaseHandler<HandlerFactory> cleanup(this->handlerFactory_);
    std::shared_ptr<Handler> handler(this->handlerFactory_->getHandler(connInfo), cleanup);
    return std::make_shared<Processor>(std::move(handler));
}

#define QV_RPC_SERVICE_PROCESSOR_INSTANCES(Service)                                                          \
    template class ServiceProcessor<gen::Service##Processor>;                                                \
    template class ServiceProcessorFactory<gen::Service##ProcessorFactory, gen::Service##IfFactory,          \
                                           Service##Processor>;

QV_RPC_SERVICE_PROCESSOR_INSTANCES(UserServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(SecurityServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(LogServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(LoggerServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(ProxyServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(FactoryServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(ScanServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(DeviceServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(PrintServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(PrintManagementServer)
QV_RPC_SERVICE_PROCESSOR_INSTANCES(SystemServer)

} // namespace rpc
} // namespace qv
