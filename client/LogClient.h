/*
 * Declares a client that keeps one LogServerClient for both of its calls; each takes its arguments
 * by value and the response by reference, and returns an int.
 */
#pragma once

#include "Client.h"

#include "LogService.h"

#include <memory>

// The wrapper of the printer's log service: query and export.
class LogClient : public Client {
public:
    explicit LogClient(std::shared_ptr<Connector> connector, int timeoutSeconds = kCallTimeoutSeconds);
    ~LogClient() override;

    int queryLog(qv::rpc::model::QueryLogArgs args, qv::rpc::model::QueryLogResponse& response);
    int exportLog(qv::rpc::model::ExportLogArgs args, qv::rpc::model::ExportLogResponse& response);

private:
    std::shared_ptr<qv::rpc::LogServerClient> client;
};
