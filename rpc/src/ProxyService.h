#ifndef QV_RPC_PROXYSERVICE_H
#define QV_RPC_PROXYSERVICE_H

// The classes of the proxy service: connections to a remote server and its devices.
// Include this header, not the generated one: the generated client of the same name is not the
// system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "ProxyServer.h"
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
#define QV_RPC_PROXY_SERVER_METHODS(X)  \
    X(ProxyServer, connectServer)       \
    X(ProxyServer, disconnectServer)    \
    X(ProxyServer, getDevices)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(ProxyServer)
QV_RPC_PROXY_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class ProxyServerClient : virtual public ProxyServerIf, public SyncServiceClient {
public:
    explicit ProxyServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                               int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    ProxyServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                      std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                      int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_PROXY_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class ProxyServerConcurrentClient : virtual public ProxyServerIf, public ConcurrentServiceClient {
public:
    ProxyServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    ProxyServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_PROXY_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
