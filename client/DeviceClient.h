/*
 * Declares a client with one method per request, where the arguments go in by value, the answer
 * comes back through a reference and the int is the outcome of the call.
 */
#pragma once

#include "Client.h"

#include "DeviceService.h"

#include <memory>

// The wrapper of the printer's device service: status, identifier, information and settings.
class DeviceClient : public Client {
public:
    explicit DeviceClient(std::shared_ptr<Connector> connector, int timeoutSeconds = kCallTimeoutSeconds);
    ~DeviceClient() override;

    int getPrinterStatus(qv::rpc::model::GetPrinterStatusArgs args,
                         qv::rpc::model::GetPrinterStatusResponse& response);
    int getDeviceId(qv::rpc::model::GetDeviceIdArgs args, qv::rpc::model::GetDeviceIdResponse& response);
    int getDeviceInfo(qv::rpc::model::GetDeviceInfoArgs args,
                      qv::rpc::model::GetDeviceInfoResponse& response);
    int getDeviceSettings(qv::rpc::model::GetDeviceSettingsArgs args,
                          qv::rpc::model::GetDeviceSettingsResponse& response);
    int setDeviceSettings(qv::rpc::model::SetDeviceSettingsArgs args,
                          qv::rpc::model::SetDeviceSettingsResponse& response);

private:
    // Made in the constructor and lent to each call as a raw pointer, so it has to stay set as
    // long as requests are made.
    std::shared_ptr<qv::rpc::DeviceServerClient> client;
};
