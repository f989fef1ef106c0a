#ifndef QV_RPC_FACTORYSERVICE_H
#define QV_RPC_FACTORYSERVICE_H

// The classes of the factory service: named maintenance functions. Multiplexed name "FactoryService".
// Include this header, not the generated one: the generated client of the same name is not the
// system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "FactoryServer.h"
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
#define QV_RPC_FACTORY_SERVER_METHODS(X) \
    X(FactoryServer, factoryFunction)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(FactoryServer)
QV_RPC_FACTORY_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

// Its creator chooses the deadline of every call, in seconds.
class FactoryServerClient : virtual public FactoryServerIf, public SyncServiceClient {
public:
    explicit FactoryServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                 int32_t timeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    FactoryServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                        std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot, int32_t timeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_FACTORY_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class FactoryServerConcurrentClient : virtual public FactoryServerIf, public ConcurrentServiceClient {
public:
    FactoryServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                  std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    FactoryServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                  std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                  std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_FACTORY_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
