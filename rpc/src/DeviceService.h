#ifndef QV_RPC_DEVICESERVICE_H
#define QV_RPC_DEVICESERVICE_H

// The classes of the device service: status, identifier, information and settings. Multiplexed name
// "DeviceService". Include this header, not the generated one: the generated client of the same name is not
// the system's and stays in qv::rpc::gen.

#include "ConcurrentServiceClient.h"
#include "DeviceServer.h"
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
#define QV_RPC_DEVICE_SERVER_METHODS(X) \
    X(DeviceServer, getPrinterStatus)   \
    X(DeviceServer, getDeviceId)        \
    X(DeviceServer, getDeviceInfo)      \
    X(DeviceServer, getDeviceSettings)  \
    X(DeviceServer, setDeviceSettings)
// clang-format on

namespace qv {
namespace rpc {

QV_RPC_SERVICE_ALIASES(DeviceServer)
QV_RPC_DEVICE_SERVER_METHODS(QV_RPC_METHOD_ALIASES)

class DeviceServerClient : virtual public DeviceServerIf, public SyncServiceClient {
public:
    explicit DeviceServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(prot, prot, timeoutSeconds) {}
    DeviceServerClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                       std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                       int32_t timeoutSeconds = kDefaultTimeoutSeconds)
        : SyncServiceClient(std::move(iprot), std::move(oprot), timeoutSeconds) {}

    QV_RPC_DEVICE_SERVER_METHODS(QV_SYNC_CLIENT_METHOD_DECLARATION)
};

class DeviceServerConcurrentClient : virtual public DeviceServerIf, public ConcurrentServiceClient {
public:
    DeviceServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> prot,
                                 std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(prot, prot, std::move(sync)) {}
    DeviceServerConcurrentClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                                 std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                                 std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync)
        : ConcurrentServiceClient(std::move(iprot), std::move(oprot), std::move(sync)) {}

    QV_RPC_DEVICE_SERVER_METHODS(QV_CONCURRENT_CLIENT_METHOD_DECLARATION)
};

} // namespace rpc
} // namespace qv

#endif
