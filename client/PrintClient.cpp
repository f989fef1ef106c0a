/*
 * Forwards print-job calls to a generated Thrift client that the constructor builds once. Each
 * wrapper hands the inherited call its method name, the RequestContext setter for its arguments
 * and the client method, and returns the int that comes back.
 */
#include "PrintClient.h"

using qv::rpc::PrintServerClient;
using qv::rpc::model::FinishJobDataArgs;
using qv::rpc::model::FinishJobDataResponse;
using qv::rpc::model::RequestContext;
using qv::rpc::model::RequestPrintArgs;
using qv::rpc::model::RequestPrintResponse;
using qv::rpc::model::SubmitJobDataArgs;
using qv::rpc::model::SubmitJobDataResponse;

PrintClient::PrintClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    // The parameter was given away with std::move above, so the test reads the inherited member. A
    // null connector gets the empty name, like a type other than USB.
    client = makeClient<PrintServerClient>(
        this->connector && this->connector->type() == Connector::usbType() ? "PrintService" : "",
        timeoutSeconds);
}

PrintClient::~PrintClient() = default;

int PrintClient::requestPrint(RequestPrintArgs args, RequestPrintResponse& response) {
    return call(client.get(), "requestPrint", &RequestContext::__set_requestPrintArgs,
                &PrintServerClient::requestPrint, args, response);
}

int PrintClient::submitJobData(SubmitJobDataArgs args, SubmitJobDataResponse& response) {
    return call(client.get(), "submitJobData", &RequestContext::__set_submitJobDataArgs,
                &PrintServerClient::submitJobData, args, response);
}

int PrintClient::finishJobData(FinishJobDataArgs args, FinishJobDataResponse& response) {
    return call(client.get(), "finishJobData", &RequestContext::__set_finishJobDataArgs,
                &PrintServerClient::finishJobData, args, response);
}
