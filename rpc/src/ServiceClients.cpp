// The methods of every service's synchronous and concurrent client, compiled once here so that the
// programs link them from libqv-rpc instead of carrying copies of their own.

#include "DeviceService.h"
#include "FactoryService.h"
#include "LogService.h"
#include "PrintManagementService.h"
#include "PrintService.h"
#include "ProxyService.h"
#include "ScanService.h"
#include "SecurityService.h"
#include "SystemService.h"
#include "UserService.h"

namespace qv {
namespace rpc {

// Defines three members of the blocking client for one method. X(PrintServer, requestPrint) gives
// PrintServerClient::requestPrint, send_requestPrint and recv_requestPrint, which use
// gen::PrintServer_requestPrint_pargs and _presult and pass "requestPrint" as the name. Both
// arguments must therefore match the IDL spelling exactly. The full call goes through invoke, not
// through the send_ and recv_ members, so a change to those two bodies does not reach it.
#define QV_SYNC_CLIENT_METHOD_DEFINITION(Service, method)                                                    \
    void Service##Client::method(model::ResponseContext& _return, const model::RequestContext& request) {    \
        invoke<gen::Service##_##method##_pargs, gen::Service##_##method##_presult>(#method, _return,         \
                                                                                   request);                 \
    }                                                                                                        \
    void Service##Client::send_##method(const model::RequestContext& request) {                              \
        sendCall<gen::Service##_##method##_pargs>(#method, request);                                         \
    }                                                                                                        \
    void Service##Client::recv_##method(model::ResponseContext& _return) {                                   \
        receiveReply<gen::Service##_##method##_presult>(#method, _return);                                   \
    }

// Here the full call is the send_ and recv_ members in sequence. The sequence id returned by send_
// has to reach the matching recv_, because several threads may have calls open on one connection
// and the id tells their replies apart: if send_ returns 7, recv_ must be given 7. When sending
// throws, no receive is attempted.
#define QV_CONCURRENT_CLIENT_METHOD_DEFINITION(Service, method)                                              \
    void Service##ConcurrentClient::method(model::ResponseContext& _return,                                  \
                                           const model::RequestContext& request) {                           \
        const int32_t seqid = send_##method(request);                                                        \
        recv_##method(_return, seqid);                                                                       \
    }                                                                                                        \
    int32_t Service##ConcurrentClient::send_##method(const model::RequestContext& request) {                 \
        return sendCall<gen::Service##_##method##_pargs>(#method, request);                                  \
    }                                                                                                        \
    void Service##ConcurrentClient::recv_##method(model::ResponseContext& _return, const int32_t seqid) {    \
        receiveReply<gen::Service##_##method##_presult>(#method, _return, seqid);                            \
    }

// Joins both forms so that one pass over a method list defines six members per entry, three for
// each client class.
#define QV_CLIENT_METHOD_DEFINITIONS(Service, method)                                                        \
    QV_SYNC_CLIENT_METHOD_DEFINITION(Service, method)                                                        \
    QV_CONCURRENT_CLIENT_METHOD_DEFINITION(Service, method)

// The lists come from the service headers, which declare the members from the same entries, so a
// method added to a list is declared and defined together. A list not expanded here would leave
// its clients' methods declared but undefined, and programs using them would fail to link. The
// logger list names just its own two methods, giving twelve members; its clients inherit the log
// methods, defined through the log list.
QV_RPC_USER_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_SECURITY_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_LOG_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_LOGGER_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_PROXY_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_FACTORY_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_SCAN_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_DEVICE_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_PRINT_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_PRINT_MANAGEMENT_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)
QV_RPC_SYSTEM_SERVER_METHODS(QV_CLIENT_METHOD_DEFINITIONS)

} // namespace rpc
} // namespace qv
