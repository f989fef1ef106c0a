/*
 * Declares a client that reads and writes the printer's white list and security settings, with a
 * separate arguments and response type for each call.
 */
#pragma once

#include "Client.h"

#include "SecurityService.h"

#include <memory>

// The wrapper of the printer's security service: white list and security settings.
class SecurityClient : public Client {
public:
    // The connector is shared, so the caller may keep its own pointer to it and use it for other
    // service clients.
    explicit SecurityClient(std::shared_ptr<Connector> connector, int timeoutSeconds = kCallTimeoutSeconds);
    ~SecurityClient() override;

    int getWhiteList(qv::rpc::model::GetWhiteListArgs args, qv::rpc::model::GetWhiteListResponse& response);
    int setWhiteList(qv::rpc::model::SetWhiteListArgs args, qv::rpc::model::SetWhiteListResponse& response);
    int getSecuritySettings(qv::rpc::model::GetSecuritySettingsArgs args,
                            qv::rpc::model::GetSecuritySettingsResponse& response);
    int setSecuritySettings(qv::rpc::model::SetSecuritySettingsArgs args,
                            qv::rpc::model::SetSecuritySettingsResponse& response);

private:
    // Typed to this service; the base knows nothing of it, so every wrapper passes it to call.
    std::shared_ptr<qv::rpc::SecurityServerClient> client;
};
