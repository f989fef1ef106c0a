#pragma once

#include "Client.h"

#include "PrintService.h"

#include <memory>

// The wrapper of the printer's print service: open a job, send its blocks, finish it. Over USB the service
// is multiplexed on the one channel; over TCP it has a port of its own and bare method names.
class PrintClient : public Client {
public:
    explicit PrintClient(std::shared_ptr<Connector> connector, int timeoutSeconds = kCallTimeoutSeconds);
    ~PrintClient() override;

    int requestPrint(qv::rpc::model::RequestPrintArgs args, qv::rpc::model::RequestPrintResponse& response);
    int submitJobData(qv::rpc::model::SubmitJobDataArgs args,
                      qv::rpc::model::SubmitJobDataResponse& response);
    int finishJobData(qv::rpc::model::FinishJobDataArgs args,
                      qv::rpc::model::FinishJobDataResponse& response);

private:
    std::shared_ptr<qv::rpc::PrintServerClient> client;
};
