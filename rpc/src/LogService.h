#ifndef QV_RPC_LOGSERVICE_H
#define QV_RPC_LOGSERVICE_H

// The classes of the log service (multiplexed name "LogService") and the logger service, which extends it.
// Include this header, not the generated one: the generated client of the same name is not the
// system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "LogServer.h"
#include "LoggerServer.h"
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
#define QV_RPC_LOG_SERVER_METHODS(X)    \
    X(LogServer, queryLog)              \
    X(LogServer, exportLog)             \
    X(LogServer, deleteLog)
#define QV_RPC_LOGGER_SERVER_METHODS(X) \
    X(LoggerServer, getLoggerConfig)    \
    X(LoggerServer, setLoggerConfig)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(LogServer)
QV_RPC_LOG_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

QV_RPC_SERVICE_ALIASES(LoggerServer)
QV_RPC_LOGGER_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class LogServerClient : virtual public LogServerIf, public SyncServiceClient {
public:
    explicit LogServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                             int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    LogServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                    std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                    int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_LOG_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class LogServerConcurrentClient : virtual public LogServerIf, public ConcurrentServiceClient {
public:
    LogServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                              std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    LogServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                              std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                              std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_LOG_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

// Shares the protocols, the sequence counter and the deadline of its LogServerClient part.
class LoggerServerClient : virtual public LoggerServerIf, public LogServerClient {
public:
    explicit LoggerServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : LogServerClient(std::move(prot), timeoutSeconds) {}
    LoggerServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                       std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                       int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : LogServerClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_LOGGER_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

// Shares the protocols and the sync info of its LogServerConcurrentClient part.
class LoggerServerConcurrentClient : virtual public LoggerServerIf, public LogServerConcurrentClient {
public:
    LoggerServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                 std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : LogServerConcurrentClient(std::move(prot), std::move(sync)) {}
    LoggerServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                 std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                 std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : LogServerConcurrentClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_LOGGER_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
