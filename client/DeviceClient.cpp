/*
 * Forwards the printer's status, identifier, information and settings requests to the remote
 * device service. The constructor makes one typed client, and each request method hands it to the
 * inherited call() together with the request's name, the RequestContext setter for its arguments
 * and the client method to run. The caller owns the response object, and the int that comes back
 * is call()'s result, passed on unchanged.
 */
#include "DeviceClient.h"

using qv::rpc::DeviceServerClient;
using qv::rpc::model::GetDeviceIdArgs;
using qv::rpc::model::GetDeviceIdResponse;
using qv::rpc::model::GetDeviceInfoArgs;
using qv::rpc::model::GetDeviceInfoResponse;
using qv::rpc::model::GetDeviceSettingsArgs;
using qv::rpc::model::GetDeviceSettingsResponse;
using qv::rpc::model::GetPrinterStatusArgs;
using qv::rpc::model::GetPrinterStatusResponse;
using qv::rpc::model::RequestContext;
using qv::rpc::model::SetDeviceSettingsArgs;
using qv::rpc::model::SetDeviceSettingsResponse;

DeviceClient::DeviceClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    // The connector has already been moved into the base, so the parameter must not be used from
    // here on.
    client = makeClient<DeviceServerClient>("DeviceService", timeoutSeconds);
}

DeviceClient::~DeviceClient() = default;

int DeviceClient::getPrinterStatus(GetPrinterStatusArgs args, GetPrinterStatusResponse& response) {
    // Name, setter and client method must all belong to the same request; a new request follows
    // this pattern.
    return call(client.get(), "getPrinterStatus", &RequestContext::__set_getPrinterStatusArgs,
                &DeviceServerClient::getPrinterStatus, args, response);
}

int DeviceClient::getDeviceId(GetDeviceIdArgs args, GetDeviceIdResponse& response) {
    return call(client.get(), "getDeviceId", &RequestContext::__set_getDeviceIdArgs,
                &DeviceServerClient::getDeviceId, args, response);
}

int DeviceClient::getDeviceInfo(GetDeviceInfoArgs args, GetDeviceInfoResponse& response) {
    return call(client.get(), "getDeviceInfo", &RequestContext::__set_getDeviceInfoArgs,
                &DeviceServerClient::getDeviceInfo, args, response);
}

int DeviceClient::getDeviceSettings(GetDeviceSettingsArgs args, GetDeviceSettingsResponse& response) {
    return call(client.get(), "getDeviceSettings", &RequestContext::__set_getDeviceSettingsArgs,
                &DeviceServerClient::getDeviceSettings, args, response);
}

int DeviceClient::setDeviceSettings(SetDeviceSettingsArgs args, SetDeviceSettingsResponse& response) {
    return call(client.get(), "setDeviceSettings", &RequestContext::__set_setDeviceSettingsArgs,
                &DeviceServerClient::setDeviceSettings, args, response);
}
