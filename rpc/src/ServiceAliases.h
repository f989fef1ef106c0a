#ifndef QV_RPC_SERVICEALIASES_H
#define QV_RPC_SERVICEALIASES_H

// The generated service code lives in qv::rpc::gen, beside the system's own clients in qv::rpc;
// these aliases give the generated classes their names in qv::rpc. Use inside namespace qv::rpc.

#define QV_RPC_SERVICE_ALIASES(Service)                                                                      \
    using Service##If = ::qv::rpc::gen::Service##If;                                                         \
    using Service##IfFactory = ::qv::rpc::gen::Service##IfFactory;                                           \
    using Service##IfSingletonFactory = ::qv::rpc::gen::Service##IfSingletonFactory;                         \
    using Service##Processor = ::qv::rpc::gen::Service##Processor;                                           \
    using Service##ProcessorFactory = ::qv::rpc::gen::Service##ProcessorFactory;

#define QV_RPC_METHOD_ALIASES(Service, method)                                                               \
    using Service##_##method##_args = ::qv::rpc::gen::Service##_##method##_args;                             \
    using Service##_##method##_pargs = ::qv::rpc::gen::Service##_##method##_pargs;                           \
    using Service##_##method##_result = ::qv::rpc::gen::Service##_##method##_result;                         \
    using Service##_##method##_presult = ::qv::rpc::gen::Service##_##method##_presult;

#endif
