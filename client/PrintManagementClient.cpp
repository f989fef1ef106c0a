/*
 * Turns job and print-settings requests into calls on one Thrift client made in the constructor.
 * Each wrapper names its remote method, says which RequestContext field takes the arguments and
 * which client method to run, and leaves the exchange itself to the inherited call, whose int it
 * returns unchanged.
 */
#include "PrintManagementClient.h"

using qv::rpc::PrintManagementServerClient;
using qv::rpc::model::CancelPrintArgs;
using qv::rpc::model::CancelPrintResponse;
using qv::rpc::model::ContinuePrintArgs;
using qv::rpc::model::ContinuePrintResponse;
using qv::rpc::model::GetJobListArgs;
using qv::rpc::model::GetJobListResponse;
using qv::rpc::model::GetJobStatusArgs;
using qv::rpc::model::GetJobStatusResponse;
using qv::rpc::model::GetPrintSettingsArgs;
using qv::rpc::model::GetPrintSettingsResponse;
using qv::rpc::model::RequestContext;

PrintManagementClient::PrintManagementClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    // Unlike in PrintClient, the service name does not depend on the connector's type, so the
    // connector is not looked at here.
    client = makeClient<PrintManagementServerClient>("PrintManagementService", timeoutSeconds);
}

PrintManagementClient::~PrintManagementClient() = default;

int PrintManagementClient::getJobStatus(GetJobStatusArgs args, GetJobStatusResponse& response) {
    // The text, the setter and the method pointer must name the same remote method. The compiler
    // cannot check the text against the other two, so change them together.
    return call(client.get(), "getJobStatus", &RequestContext::__set_getJobStatusArgs,
                &PrintManagementServerClient::getJobStatus, args, response);
}

int PrintManagementClient::getPrintSettings(GetPrintSettingsArgs args, GetPrintSettingsResponse& response) {
    return call(client.get(), "getPrintSettings", &RequestContext::__set_getPrintSettingsArgs,
                &PrintManagementServerClient::getPrintSettings, args, response);
}

int PrintManagementClient::cancelPrint(CancelPrintArgs args, CancelPrintResponse& response) {
    // args is this wrapper's own copy, so nothing done to it in call shows in the caller's object.
    return call(client.get(), "cancelPrint", &RequestContext::__set_cancelPrintArgs,
                &PrintManagementServerClient::cancelPrint, args, response);
}

int PrintManagementClient::continuePrint(ContinuePrintArgs args, ContinuePrintResponse& response) {
    return call(client.get(), "continuePrint", &RequestContext::__set_continuePrintArgs,
                &PrintManagementServerClient::continuePrint, args, response);
}

int PrintManagementClient::getJobList(GetJobListArgs args, GetJobListResponse& response) {
    return call(client.get(), "getJobList", &RequestContext::__set_getJobListArgs,
                &PrintManagementServerClient::getJobList, args, response);
}
