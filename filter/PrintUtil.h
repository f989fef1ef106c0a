#ifndef QMVMON_PRINTUTIL_H
#define QMVMON_PRINTUTIL_H

#include "PrintService.h"

#include <cstdint>
#include <memory>
#include <string>

// The printer's print service for one job: requests the job, sends its blocks and finishes it
// with the job ticket; keeps the printer's job id and last data offset. Methods return the
// printer's result code (kMissingResponse when the reply carries no answer); a failed call itself
// throws, as the client does.
class PrintUtil {
public:
    // Any client of the print service: the system's deadline-bounded one in the filter.
    using Client = qv::rpc::PrintServerIf;

    PrintUtil() = default;
    explicit PrintUtil(std::shared_ptr<Client> client) : client(std::move(client)) {}

    // True once bound to a client: a default-constructed object is only a place holder.
    bool hasClient() const { return static_cast<bool>(client); }

    // On success keeps the printer's job id and data offset.
    int requestPrint(const std::string& token);
    // Sends one block (empty for a keep-alive) under the given index; on success keeps the offset.
    int submitJobData(const std::string& token, const std::string& jobID, int64_t index,
                      const std::string& blockData);
    // Ends the kept job; jobInfo is always sent, also when empty.
    int finishJobData(const std::string& token, const std::string& jobInfo);
    int getJobStatus(const std::string& token, const std::string& jobID,
                     qv::rpc::model::JobStatus::type& jobStatus);

    std::string getJobId() const { return jobId; }
    void setJobId(const std::string& value) { jobId = value; }
    int64_t getDataOffset() const { return dataOffset; }

private:
    std::string jobId;
    int64_t dataOffset = 0;
    std::shared_ptr<Client> client;
    // The envelope of every block, kept with its block's memory.
    qv::rpc::model::RequestContext blockRequest;
};

#endif
