#ifndef QV_RPC_SECURITYSERVICE_H
#define QV_RPC_SECURITYSERVICE_H

// The classes of the security service: the white list and the security settings. Multiplexed name
// "SecurityService". Include this header, not the generated one: the generated client of the same name is not
// the system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "SecurityServer.h"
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
#define QV_RPC_SECURITY_SERVER_METHODS(X)  \
    X(SecurityServer, getWhiteList)        \
    X(SecurityServer, setWhiteList)        \
    X(SecurityServer, getSecuritySettings) \
    X(SecurityServer, setSecuritySettings)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(SecurityServer)
QV_RPC_SECURITY_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class SecurityServerClient : virtual public SecurityServerIf, public SyncServiceClient {
public:
    explicit SecurityServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                  int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    SecurityServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                         std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                         int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_SECURITY_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class SecurityServerConcurrentClient : virtual public SecurityServerIf, public ConcurrentServiceClient {
public:
    SecurityServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                   std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    SecurityServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                   std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                   std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_SECURITY_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
