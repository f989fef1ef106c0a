#ifndef QV_RPC_RESPONSEFIELDS_H
#define QV_RPC_RESPONSEFIELDS_H

#include "Model_types.h"

namespace qv {
namespace rpc {

namespace detail {

// One specialisation per field of the response envelope, keyed by the field's structure type
// (each Response type has exactly one field). A type without a field does not compile.
template <typename Response> struct ResponseField;

#define QV_RPC_RESPONSE_FIELD(member)                                                                        \
    template <> struct ResponseField<decltype(::qv::rpc::model::ResponseContext::member)> {                  \
        static bool isSet(const ::qv::rpc::model::ResponseContext& reply) { return reply.__isset.member; }   \
        static const decltype(::qv::rpc::model::ResponseContext::member)&                                    \
        get(const ::qv::rpc::model::ResponseContext& reply) {                                                \
            return reply.member;                                                                             \
        }                                                                                                    \
    };

QV_RPC_RESPONSE_FIELD(loginResponse)
QV_RPC_RESPONSE_FIELD(logoutResponse)
QV_RPC_RESPONSE_FIELD(changePasswordResponse)
QV_RPC_RESPONSE_FIELD(getWhiteListResponse)
QV_RPC_RESPONSE_FIELD(setWhiteListResponse)
QV_RPC_RESPONSE_FIELD(getSecuritySettingsResponse)
QV_RPC_RESPONSE_FIELD(setSecuritySettingsResponse)
QV_RPC_RESPONSE_FIELD(getVersionResponse)
QV_RPC_RESPONSE_FIELD(requestPrintResponse)
QV_RPC_RESPONSE_FIELD(submitJobDataResponse)
QV_RPC_RESPONSE_FIELD(finishJobDataResponse)
QV_RPC_RESPONSE_FIELD(cancelPrintResponse)
QV_RPC_RESPONSE_FIELD(queryLogResponse)
QV_RPC_RESPONSE_FIELD(exportLogResponse)
QV_RPC_RESPONSE_FIELD(deleteLogResponse)
QV_RPC_RESPONSE_FIELD(getNetworkConfigResponse)
QV_RPC_RESPONSE_FIELD(setNetworkConfigResponse)
QV_RPC_RESPONSE_FIELD(syncTimeResponse)
QV_RPC_RESPONSE_FIELD(getTimeResponse)
QV_RPC_RESPONSE_FIELD(upgradeResponse)
QV_RPC_RESPONSE_FIELD(getJobStatusResponse)
QV_RPC_RESPONSE_FIELD(getPrintSettingsResponse)
QV_RPC_RESPONSE_FIELD(getPrinterStatusResponse)
QV_RPC_RESPONSE_FIELD(getBufferResponse)
QV_RPC_RESPONSE_FIELD(getDeviceIdResponse)
QV_RPC_RESPONSE_FIELD(getJobListResponse)
QV_RPC_RESPONSE_FIELD(continuePrintResponse)
QV_RPC_RESPONSE_FIELD(getDeviceInfoResponse)
QV_RPC_RESPONSE_FIELD(getMeasureValueResponse)
QV_RPC_RESPONSE_FIELD(confirmUpgradeResponse)
QV_RPC_RESPONSE_FIELD(getOptionResponse)
QV_RPC_RESPONSE_FIELD(setOptionResponse)
QV_RPC_RESPONSE_FIELD(importTableDataResponse)
QV_RPC_RESPONSE_FIELD(exportTableDataResponse)
QV_RPC_RESPONSE_FIELD(testConnectResponse)
QV_RPC_RESPONSE_FIELD(scanFunctionResponse)
QV_RPC_RESPONSE_FIELD(factoryFunctionResponse)
QV_RPC_RESPONSE_FIELD(getJobCountResponse)
QV_RPC_RESPONSE_FIELD(connectServerResponse)
QV_RPC_RESPONSE_FIELD(disconnectServerResponse)
QV_RPC_RESPONSE_FIELD(getDevicesResponse)
QV_RPC_RESPONSE_FIELD(getLoggerConfigResponse)
QV_RPC_RESPONSE_FIELD(setLoggerConfigResponse)
QV_RPC_RESPONSE_FIELD(printSettingPageResponse)
QV_RPC_RESPONSE_FIELD(getDeviceSettingsResponse)
QV_RPC_RESPONSE_FIELD(setDeviceSettingsResponse)

#undef QV_RPC_RESPONSE_FIELD

} // namespace detail

// Whether a reply envelope carried the field of the called method. A reply without it reads
// without error and its member stays default-constructed, resultCode 0 (CODE_SUCCESS) included,
// so a caller that copies the member out unchecked would take a missing answer for success.
class ResponseFields {
public:
    // True when reply holds the field whose type is Response (has<model::LoginResponse>).
    template <typename Response> static bool has(const model::ResponseContext& reply) {
        return detail::ResponseField<Response>::isSet(reply);
    }

    // Copies the method's response into out when reply carried it; returns false, leaving out
    // untouched, when it did not.
    template <typename Response> static bool take(const model::ResponseContext& reply, Response& out) {
        if (!has<Response>(reply)) {
            return false;
        }
        out = detail::ResponseField<Response>::get(reply);
        return true;
    }
};

} // namespace rpc
} // namespace qv

#endif
