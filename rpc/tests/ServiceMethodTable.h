/*
 * Lets a test walk the services' methods as plain data: serviceMethods() returns one row per
 * method, and the row's function pointers fill the request and make the call, so a loop over the
 * rows needs no client class by name. A macro builds each row and is undefined again once the
 * table is complete. A caller runs markRequest on a fresh request, then passes it to one of the
 * three call functions with a protocol that already adds the multiplexed name. The table is shared
 * and read-only, and its order matters, since tests compare it with the order in which calls
 * arrived.
 */
#ifndef QV_RPC_TESTS_SERVICEMETHODTABLE_H
#define QV_RPC_TESTS_SERVICEMETHODTABLE_H

// Every method of every service with what the printer and the programs rely on: the multiplexed
// name it is reached under, the envelope field it travels in and its missing-result text.

#include "ServiceTestSupport.h"

#include <thrift/async/TConcurrentClientSyncInfo.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace rpc {
namespace test {

using SyncInfo = std::shared_ptr<apache::thrift::async::TConcurrentClientSyncInfo>;

// Plain function pointers are enough because the macro's lambdas capture nothing. Each call
// function builds its client on the stack and drops it on return, so no client object passes from
// one call to the next; what must last longer, such as the protocol and the sync info, is handed
// in by the caller. The macro fills the members by position, so a new member needs the same place
// here and there.
struct ServiceMethod {
    // Made from the macro's first argument, which also picks the client classes: UserServer gives
    // this text and the types UserServerClient and UserServerConcurrentClient, so text and types
    // cannot drift apart.
    const char* service;         // IDL service name, as the processor's event names carry it
    // Goes in front of the method with a colon, so logout travels as "UserService:logout". It is
    // not interchangeable with service, which is "UserServer" for the same row.
    const char* multiplexedName; // the services no program calls get a name of the tests' own
    // Unique only within a service: getJobStatus stands under both PrintServer and
    // PrintManagementServer, so messages and expected names need the service beside it.
    const char* method;
    // The same id is expected in the request and in the reply. It is no key to the table: both
    // getJobStatus rows use 21, so the 47 rows cover 46 ids, 1 to 46 without a gap.
    int16_t fieldId;
    // Joined from string literals at compile time, for login "login failed: unknown result". It is
    // compared whole with the exception's text, so it holds the bare method name without service
    // or prefix.
    const char* missingResultText;
    // Sets the method's field of the request envelope.
    void (*markRequest)(model::RequestContext& request);
    // One deadline-bounded call through the system's client.
    void (*call)(const std::shared_ptr<TProtocol>& protocol, model::ResponseContext& response,
                 const model::RequestContext& request);
    // The same client's send_ and recv_ halves, without the worker and the deadline.
    void (*sendThenReceive)(const std::shared_ptr<TProtocol>& protocol, model::ResponseContext& response,
                            const model::RequestContext& request);
    // One call through the concurrent client.
    void (*concurrentCall)(const std::shared_ptr<TProtocol>& protocol, const SyncInfo& sync,
                           model::ResponseContext& response, const model::RequestContext& request);
};

// clang-format off
#define QV_TEST_METHOD_ROW(Service, multiplexedName, method, fieldId)                                      \
    ServiceMethod{                                                                                         \
        #Service, multiplexedName, #method, fieldId, #method " failed: unknown result",                    \
        [](model::RequestContext& request) {                                                               \
            request.__set_##method##Args(decltype(request.method##Args)());                                \
        },                                                                                                 \
        [](const std::shared_ptr<TProtocol>& protocol, model::ResponseContext& response,                   \
           const model::RequestContext& request) {                                                         \
            Service##Client client(protocol, 60);                                                          \
            client.method(response, request);                                                              \
        },                                                                                                 \
        [](const std::shared_ptr<TProtocol>& protocol, model::ResponseContext& response,                   \
           const model::RequestContext& request) {                                                         \
            Service##Client client(protocol, 60);                                                          \
            client.send_##method(request);                                                                 \
            client.recv_##method(response);                                                                \
        },                                                                                                 \
        [](const std::shared_ptr<TProtocol>& protocol, const SyncInfo& sync,                               \
           model::ResponseContext& response, const model::RequestContext& request) {                       \
            Service##ConcurrentClient client(protocol, sync);                                              \
            client.method(response, request);                                                              \
        }}
// clang-format on

inline const std::vector<ServiceMethod>& serviceMethods() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    // Rows are grouped by service, not sorted by id. The setter in markRequest follows from the
    // method name while the id is typed by hand, so the two must agree: logout with 4 instead of 2
    // would fail as soon as a test lists the fields of the marked request. The tests that use the
    // table also spell out the count 47, which changes with each row added or removed.
    static const std::vector<ServiceMethod> methods = {
        QV_TEST_METHOD_ROW(UserServer, "UserService", login, 1),
        QV_TEST_METHOD_ROW(UserServer, "UserService", logout, 2),
        QV_TEST_METHOD_ROW(UserServer, "UserService", changePassword, 3),
        QV_TEST_METHOD_ROW(SecurityServer, "SecurityService", getWhiteList, 4),
        QV_TEST_METHOD_ROW(SecurityServer, "SecurityService", setWhiteList, 5),
        QV_TEST_METHOD_ROW(SecurityServer, "SecurityService", getSecuritySettings, 6),
        QV_TEST_METHOD_ROW(SecurityServer, "SecurityService", setSecuritySettings, 7),
        QV_TEST_METHOD_ROW(LogServer, "LogService", queryLog, 13),
        QV_TEST_METHOD_ROW(LogServer, "LogService", exportLog, 14),
        QV_TEST_METHOD_ROW(LogServer, "LogService", deleteLog, 15),
        QV_TEST_METHOD_ROW(LoggerServer, "LoggerService", getLoggerConfig, 42),
        QV_TEST_METHOD_ROW(LoggerServer, "LoggerService", setLoggerConfig, 43),
        QV_TEST_METHOD_ROW(ProxyServer, "ProxyService", connectServer, 39),
        QV_TEST_METHOD_ROW(ProxyServer, "ProxyService", disconnectServer, 40),
        QV_TEST_METHOD_ROW(ProxyServer, "ProxyService", getDevices, 41),
        QV_TEST_METHOD_ROW(FactoryServer, "FactoryService", factoryFunction, 37),
        QV_TEST_METHOD_ROW(ScanServer, "ScanService", scanFunction, 36),
        QV_TEST_METHOD_ROW(DeviceServer, "DeviceService", getPrinterStatus, 23),
        QV_TEST_METHOD_ROW(DeviceServer, "DeviceService", getDeviceId, 25),
        QV_TEST_METHOD_ROW(DeviceServer, "DeviceService", getDeviceInfo, 28),
        QV_TEST_METHOD_ROW(DeviceServer, "DeviceService", getDeviceSettings, 45),
        QV_TEST_METHOD_ROW(DeviceServer, "DeviceService", setDeviceSettings, 46),
        QV_TEST_METHOD_ROW(PrintServer, "PrintService", requestPrint, 9),
        QV_TEST_METHOD_ROW(PrintServer, "PrintService", submitJobData, 10),
        QV_TEST_METHOD_ROW(PrintServer, "PrintService", finishJobData, 11),
        QV_TEST_METHOD_ROW(PrintServer, "PrintService", getJobStatus, 21),
        QV_TEST_METHOD_ROW(PrintServer, "PrintService", getJobCount, 38),
        QV_TEST_METHOD_ROW(PrintManagementServer, "PrintManagementService", getJobStatus, 21),
        QV_TEST_METHOD_ROW(PrintManagementServer, "PrintManagementService", getPrintSettings, 22),
        QV_TEST_METHOD_ROW(PrintManagementServer, "PrintManagementService", cancelPrint, 12),
        QV_TEST_METHOD_ROW(PrintManagementServer, "PrintManagementService", getJobList, 26),
        QV_TEST_METHOD_ROW(PrintManagementServer, "PrintManagementService", continuePrint, 27),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", getVersion, 8),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", getNetworkConfig, 16),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", setNetworkConfig, 17),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", syncTime, 18),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", getTime, 19),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", upgrade, 20),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", getBuffer, 24),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", getMeasureValue, 29),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", confirmUpgrade, 30),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", getOption, 31),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", setOption, 32),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", importTableData, 33),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", exportTableData, 34),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", testConnect, 35),
        QV_TEST_METHOD_ROW(SystemServer, "SystemService", printSettingPage, 44),
    };
    return methods;
}

#undef QV_TEST_METHOD_ROW

} // namespace test
} // namespace rpc
} // namespace qv

#endif
