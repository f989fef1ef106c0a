#ifndef QV_RPC_SERVICEALIASES_H
#define QV_RPC_SERVICEALIASES_H

#include "ServiceProcessor.h"

// The generated service code lives in qv::rpc::gen, beside the system's own clients in qv::rpc;
// these give the generated classes their names in qv::rpc, the processors and their factories in
// the form that refuses calls without a handler. Use inside namespace qv::rpc.

#define QV_RPC_SERVICE_ALIASES(Service)                                                                      \
    using Service##If = ::qv::rpc::gen::Service##If;                                                         \
    using Service##IfFactory = ::qv::rpc::gen::Service##IfFactory;                                           \
    using Service##IfSingletonFactory = ::qv::rpc::gen::Service##IfSingletonFactory;                         \
    extern template class ServiceProcessor<::qv::rpc::gen::Service##Processor>;                              \
    using Service##Processor = ServiceProcessor<::qv::rpc::gen::Service##Processor>;                         \
    extern template class ServiceProcessorFactory<::qv::rpc::gen::Service##ProcessorFactory,                 \
                                                  Service##IfFactory, Service##Processor>;                   \
    using Service##ProcessorFactory = ServiceProcessorFactory<::qv::rpc::gen::Service##ProcessorFactory,     \
                                                              Service##IfFactory, Service##Processor>;

#define QV_RPC_METHOD_ALIASES(Service, method)                                                               \
    using Service##_##method##_args = ::qv::rpc::gen::Service##_##method##_args;                             \
    using Service##_##method##_pargs = ::qv::rpc::gen::Service##_##method##_pargs;                           \
    using Service##_##method##_result = ::qv::rpc::gen::Service##_##method##_result;                         \
    using Service##_##method##_presult = ::qv::rpc::gen::Service##_##method##_presult;

#endif
