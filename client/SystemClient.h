/*
 * Declares one method per operation of the system service, all of the same shape: arguments by
 * value, the reply through a reference, and an int result that comes from Client's call. An object
 * is ready once constructed, since the constructor creates the service client that every method
 * uses.
 */
#pragma once

#include "Client.h"

#include "SystemService.h"

#include <memory>

// The wrapper of the printer's system service: versions, network, clock, upgrade, options, tables.
class SystemClient : public Client {
public:
    // The timeout is in seconds and holds for the object's life, as there is no setter; a caller
    // that wants another one constructs a second client.
    explicit SystemClient(std::shared_ptr<Connector> connector, int timeoutSeconds = kCallTimeoutSeconds);
    ~SystemClient() override;

    int getVersion(qv::rpc::model::GetVersionArgs args, qv::rpc::model::GetVersionResponse& response);
    int getNetworkConfig(qv::rpc::model::GetNetworkConfigArgs args,
                         qv::rpc::model::GetNetworkConfigResponse& response);
    int setNetworkConfig(qv::rpc::model::SetNetworkConfigArgs args,
                         qv::rpc::model::SetNetworkConfigResponse& response);
    int syncTime(qv::rpc::model::SyncTimeArgs args, qv::rpc::model::SyncTimeResponse& response);
    int getTime(qv::rpc::model::GetTimeArgs args, qv::rpc::model::GetTimeResponse& response);
    int upgrade(qv::rpc::model::UpgradeArgs args, qv::rpc::model::UpgradeResponse& response);
    int getbuff(qv::rpc::model::GetBufferArgs args, qv::rpc::model::GetBufferResponse& response);
    int getMeasureValue(qv::rpc::model::GetMeasureValueArgs args,
                        qv::rpc::model::GetMeasureValueResponse& response);
    int confirmUpgrade(qv::rpc::model::ConfirmUpgradeArgs args,
                       qv::rpc::model::ConfirmUpgradeResponse& response);
    int getOption(qv::rpc::model::GetOptionArgs args, qv::rpc::model::GetOptionResponse& response);
    int setOption(qv::rpc::model::SetOptionArgs args, qv::rpc::model::SetOptionResponse& response);
    int importTableData(qv::rpc::model::ImportTableDataArgs args,
                        qv::rpc::model::ImportTableDataResponse& response);
    int exportTableData(qv::rpc::model::ExportTableDataArgs args,
                        qv::rpc::model::ExportTableDataResponse& response);
    int testConnect(qv::rpc::model::TestConnectArgs args, qv::rpc::model::TestConnectResponse& response);

private:
    // Set in the constructor and not replaced afterwards. The methods lend call the bare pointer
    // from get(), so ownership stays here and the object has to outlive each call.
    std::shared_ptr<qv::rpc::SystemServerClient> client;
};
