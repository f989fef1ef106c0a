/*
 * Declares a client whose methods share one pattern: arguments come in by value, the reply goes
 * into an object the caller supplies, and the int tells how the call went.
 */
#pragma once

#include "Client.h"

#include "PrintManagementService.h"

#include <memory>

// The wrapper of the printer's print-management service: job status, print settings, cancel, continue, job
// list.
class PrintManagementClient : public Client {
public:
    // The timeout is in seconds and is fixed for the life of the client; explicit stops a bare
    // connector from being converted silently.
    explicit PrintManagementClient(std::shared_ptr<Connector> connector,
                                   int timeoutSeconds = kCallTimeoutSeconds);
    ~PrintManagementClient() override;

    int getJobStatus(qv::rpc::model::GetJobStatusArgs args, qv::rpc::model::GetJobStatusResponse& response);
    int getPrintSettings(qv::rpc::model::GetPrintSettingsArgs args,
                         qv::rpc::model::GetPrintSettingsResponse& response);
    int cancelPrint(qv::rpc::model::CancelPrintArgs args, qv::rpc::model::CancelPrintResponse& response);
    int continuePrint(qv::rpc::model::ContinuePrintArgs args,
                      qv::rpc::model::ContinuePrintResponse& response);
    int getJobList(qv::rpc::model::GetJobListArgs args, qv::rpc::model::GetJobListResponse& response);

private:
    // Set once by the constructor; the wrappers lend it to call as a plain pointer.
    std::shared_ptr<qv::rpc::PrintManagementServerClient> client;
};
