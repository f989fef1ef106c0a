#ifndef QV_RPC_SCANSERVICE_H
#define QV_RPC_SCANSERVICE_H

// The classes of the scan service: named scan functions.
// Include this header, not the generated one: the generated client of the same name is not the
// system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "ScanServer.h"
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
#define QV_RPC_SCAN_SERVER_METHODS(X)   \
    X(ScanServer, scanFunction)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(ScanServer)
QV_RPC_SCAN_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class ScanServerClient : virtual public ScanServerIf, public SyncServiceClient {
public:
    explicit ScanServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                              int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    ScanServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                     std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                     int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_SCAN_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class ScanServerConcurrentClient : virtual public ScanServerIf, public ConcurrentServiceClient {
public:
    ScanServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                               std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    ScanServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                               std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                               std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_SCAN_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
