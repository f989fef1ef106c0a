#ifndef QMVMON_PRINTMANAGEMENTUTIL_H
#define QMVMON_PRINTMANAGEMENTUTIL_H

#include "PrintManagementService.h"

#include <cstdint>
#include <memory>
#include <string>

// The printer's print management service: its block and file size limits, a job's state, and the
// cancellation of a job. Methods return the printer's result code (kMissingResponse when the reply
// carries no answer); a failed call itself throws, as the client does.
class PrintManagementUtil {
public:
    // Any client of the print management service: the system's deadline-bounded one in the filter.
    using Client = qv::rpc::PrintManagementServerIf;

    explicit PrintManagementUtil(std::shared_ptr<Client> client) : client(std::move(client)) {}

    // On success keeps the two limits as the printer sent them (0 when left out).
    int getPrintSettings(const std::string& token);
    int cancelPrint(const std::string& token, const std::string& jobID,
                    qv::rpc::model::CancelReason::type reason);
    // On success keeps the job's state as a one-character text whose code is the JobStatus value.
    int getJobStatus(const std::string& jobID, const std::string& token);

    int64_t getMaxBlockSize() const { return maxBlockSize; }
    int64_t getMaxFileSize() const { return maxFileSize; }
    std::string getJobStatusText() const { return jobStatus; }

private:
    int64_t maxBlockSize = 0;
    int64_t maxFileSize = 0;
    std::string jobStatus;
    std::shared_ptr<Client> client;
};

#endif
