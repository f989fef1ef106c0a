/*
 * Turns each operation of the system service into one line that hands Client's call the service
 * client, the operation's name, the RequestContext setter for its arguments, the service method,
 * and the caller's args and response. The methods add no checks or state of their own; the int
 * that call returns goes straight back to the caller. A new operation follows the same pattern,
 * and its name, setter and method must be changed together, because the compiler can't compare the
 * name's text with the other two.
 */
#include "SystemClient.h"

using qv::rpc::SystemServerClient;
using qv::rpc::model::ConfirmUpgradeArgs;
using qv::rpc::model::ConfirmUpgradeResponse;
using qv::rpc::model::ExportTableDataArgs;
using qv::rpc::model::ExportTableDataResponse;
using qv::rpc::model::GetBufferArgs;
using qv::rpc::model::GetBufferResponse;
using qv::rpc::model::GetMeasureValueArgs;
using qv::rpc::model::GetMeasureValueResponse;
using qv::rpc::model::GetNetworkConfigArgs;
using qv::rpc::model::GetNetworkConfigResponse;
using qv::rpc::model::GetOptionArgs;
using qv::rpc::model::GetOptionResponse;
using qv::rpc::model::GetTimeArgs;
using qv::rpc::model::GetTimeResponse;
using qv::rpc::model::GetVersionArgs;
using qv::rpc::model::GetVersionResponse;
using qv::rpc::model::ImportTableDataArgs;
using qv::rpc::model::ImportTableDataResponse;
using qv::rpc::model::RequestContext;
using qv::rpc::model::SetNetworkConfigArgs;
using qv::rpc::model::SetNetworkConfigResponse;
using qv::rpc::model::SetOptionArgs;
using qv::rpc::model::SetOptionResponse;
using qv::rpc::model::SyncTimeArgs;
using qv::rpc::model::SyncTimeResponse;
using qv::rpc::model::TestConnectArgs;
using qv::rpc::model::TestConnectResponse;
using qv::rpc::model::UpgradeArgs;
using qv::rpc::model::UpgradeResponse;

SystemClient::SystemClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    // Assigned in the body, so that Client has been constructed with the connector before
    // makeClient runs. The timeout is given here once; no method takes one of its own.
    client = makeClient<SystemServerClient>("SystemService", timeoutSeconds);
}

// The member client is released before the Client base is destroyed, as C++ destroys members of a
// derived class first.
SystemClient::~SystemClient() = default;

// args is a copy, so the caller's own object stays as it was, while response is the caller's
// object, passed on by reference. The same holds for the methods below.
int SystemClient::getVersion(GetVersionArgs args, GetVersionResponse& response) {
    return call(client.get(), "getVersion", &RequestContext::__set_getVersionArgs,
                &SystemServerClient::getVersion, args, response);
}

int SystemClient::getNetworkConfig(GetNetworkConfigArgs args, GetNetworkConfigResponse& response) {
    return call(client.get(), "getNetworkConfig", &RequestContext::__set_getNetworkConfigArgs,
                &SystemServerClient::getNetworkConfig, args, response);
}

// The first "set" in __set_setNetworkConfigArgs belongs to the setter, the second to the
// operation. The neighbour __set_getNetworkConfigArgs differs by one letter, so check it when
// copying such a line.
int SystemClient::setNetworkConfig(SetNetworkConfigArgs args, SetNetworkConfigResponse& response) {
    return call(client.get(), "setNetworkConfig", &RequestContext::__set_setNetworkConfigArgs,
                &SystemServerClient::setNetworkConfig, args, response);
}

int SystemClient::syncTime(SyncTimeArgs args, SyncTimeResponse& response) {
    return call(client.get(), "syncTime", &RequestContext::__set_syncTimeArgs, &SystemServerClient::syncTime,
                args, response);
}

int SystemClient::getTime(GetTimeArgs args, GetTimeResponse& response) {
    return call(client.get(), "getTime", &RequestContext::__set_getTimeArgs, &SystemServerClient::getTime,
                args, response);
}

int SystemClient::upgrade(UpgradeArgs args, UpgradeResponse& response) {
    return call(client.get(), "upgrade", &RequestContext::__set_upgradeArgs, &SystemServerClient::upgrade,
                args, response);
}

// Here the names differ: the text passed on is "getbuff", while the setter and the service method
// say getBuffer. Renaming one to match the other would change what call receives.
int SystemClient::getbuff(GetBufferArgs args, GetBufferResponse& response) {
    return call(client.get(), "getbuff", &RequestContext::__set_getBufferArgs, &SystemServerClient::getBuffer,
                args, response);
}

int SystemClient::getMeasureValue(GetMeasureValueArgs args, GetMeasureValueResponse& response) {
    return call(client.get(), "getMeasureValue", &RequestContext::__set_getMeasureValueArgs,
                &SystemServerClient::getMeasureValue, args, response);
}

// A request of its own: upgrade doesn't issue it, so a caller that needs both makes both calls.
int SystemClient::confirmUpgrade(ConfirmUpgradeArgs args, ConfirmUpgradeResponse& response) {
    return call(client.get(), "confirmUpgrade", &RequestContext::__set_confirmUpgradeArgs,
                &SystemServerClient::confirmUpgrade, args, response);
}

int SystemClient::getOption(GetOptionArgs args, GetOptionResponse& response) {
    return call(client.get(), "getOption", &RequestContext::__set_getOptionArgs,
                &SystemServerClient::getOption, args, response);
}

int SystemClient::setOption(SetOptionArgs args, SetOptionResponse& response) {
    return call(client.get(), "setOption", &RequestContext::__set_setOptionArgs,
                &SystemServerClient::setOption, args, response);
}

// Passing a named args object copies all it holds; a caller that no longer needs it can move it in
// instead.
int SystemClient::importTableData(ImportTableDataArgs args, ImportTableDataResponse& response) {
    return call(client.get(), "importTableData", &RequestContext::__set_importTableDataArgs,
                &SystemServerClient::importTableData, args, response);
}

int SystemClient::exportTableData(ExportTableDataArgs args, ExportTableDataResponse& response) {
    return call(client.get(), "exportTableData", &RequestContext::__set_exportTableDataArgs,
                &SystemServerClient::exportTableData, args, response);
}

int SystemClient::testConnect(TestConnectArgs args, TestConnectResponse& response) {
    return call(client.get(), "testConnect", &RequestContext::__set_testConnectArgs,
                &SystemServerClient::testConnect, args, response);
}
