/*
 * Turns each log request into one remote call on "LogService". The constructor makes the typed
 * client once, and both methods hand it to call() with the setter for their own kind of arguments,
 * the service method to run and the caller's response.
 */
#include "LogClient.h"

using qv::rpc::LogServerClient;
using qv::rpc::model::ExportLogArgs;
using qv::rpc::model::ExportLogResponse;
using qv::rpc::model::QueryLogArgs;
using qv::rpc::model::QueryLogResponse;
using qv::rpc::model::RequestContext;

LogClient::LogClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    client = makeClient<LogServerClient>("LogService", timeoutSeconds);
}

LogClient::~LogClient() = default;

int LogClient::queryLog(QueryLogArgs args, QueryLogResponse& response) {
    return call(client.get(), "queryLog", &RequestContext::__set_queryLogArgs, &LogServerClient::queryLog,
                args, response);
}

int LogClient::exportLog(ExportLogArgs args, ExportLogResponse& response) {
    return call(client.get(), "exportLog", &RequestContext::__set_exportLogArgs, &LogServerClient::exportLog,
                args, response);
}
