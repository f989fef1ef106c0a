#ifndef QV_RPC_SYSTEMSERVICE_H
#define QV_RPC_SYSTEMSERVICE_H

// The classes of the system service: versions, network, clock, upgrade, options, tables. Multiplexed name
// "SystemService". Include this header, not the generated one: the generated client of the same name is not
// the system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "ServiceAliases.h"
#include "ServiceConstants.h"
#include "SyncServiceClient.h"
#include "SystemServer.h"

#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>
#include <utility>

// The service's methods in IDL order, for the macros that declare and define the per-method members.
// clang-format off
#define QV_RPC_SYSTEM_SERVER_METHODS(X) \
    X(SystemServer, getVersion)         \
    X(SystemServer, getNetworkConfig)   \
    X(SystemServer, setNetworkConfig)   \
    X(SystemServer, syncTime)           \
    X(SystemServer, getTime)            \
    X(SystemServer, upgrade)            \
    X(SystemServer, getBuffer)          \
    X(SystemServer, getMeasureValue)    \
    X(SystemServer, confirmUpgrade)     \
    X(SystemServer, getOption)          \
    X(SystemServer, setOption)          \
    X(SystemServer, importTableData)    \
    X(SystemServer, exportTableData)    \
    X(SystemServer, testConnect)        \
    X(SystemServer, printSettingPage)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(SystemServer)
QV_RPC_SYSTEM_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class SystemServerClient : virtual public SystemServerIf, public SyncServiceClient {
public:
    explicit SystemServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    SystemServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                       std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                       int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_SYSTEM_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class SystemServerConcurrentClient : virtual public SystemServerIf, public ConcurrentServiceClient {
public:
    SystemServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                 std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    SystemServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                 std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                 std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_SYSTEM_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
