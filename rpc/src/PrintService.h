#ifndef QV_RPC_PRINTSERVICE_H
#define QV_RPC_PRINTSERVICE_H

// The classes of the print service: open a job, send its blocks, finish it. Multiplexed name "PrintService"
// (the TCP print channel calls it without multiplexing). Include this header, not the generated one: the
// generated client of the same name is not the system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "PrintServer.h"
#include "ServiceAliases.h"
#include "ServiceConstants.h"
#include "SyncServiceClient.h"

#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>
#include <utility>

// The service's methods in IDL order, for the macros that declare and define the per-method members.
// clang-format off
#define QV_RPC_PRINT_SERVER_METHODS(X)  \
    X(PrintServer, requestPrint)        \
    X(PrintServer, submitJobData)       \
    X(PrintServer, finishJobData)       \
    X(PrintServer, getJobStatus)        \
    X(PrintServer, getJobCount)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(PrintServer)
QV_RPC_PRINT_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class PrintServerClient : virtual public PrintServerIf, public SyncServiceClient {
public:
    explicit PrintServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                               int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    PrintServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                      std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                      int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_PRINT_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class PrintServerConcurrentClient : virtual public PrintServerIf, public ConcurrentServiceClient {
public:
    PrintServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    PrintServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_PRINT_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
