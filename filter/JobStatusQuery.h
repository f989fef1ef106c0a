#ifndef QMVMON_JOBSTATUSQUERY_H
#define QMVMON_JOBSTATUSQUERY_H

#include "RpcResult.h"

#include <ResponseFields.h>

#include <string>

// Asks for a job's state through the getJobStatus call that the print service and the print
// management service both offer. Returns the printer's result code (kMissingResponse when the
// reply carries no answer) and sets jobStatus only on success; a failed call itself throws.
template <class Client>
int queryJobStatus(Client& client, const std::string& token, const std::string& jobID,
                   qv::rpc::model::JobStatus::type& jobStatus) {
    qv::rpc::model::GetJobStatusArgs args;
    args.__set_token(token);
    args.__set_jobID(jobID);
    qv::rpc::model::RequestContext request;
    request.__set_getJobStatusArgs(args);
    qv::rpc::model::ResponseContext reply;
    client.getJobStatus(reply, request);
    qv::rpc::model::GetJobStatusResponse response;
    if (!qv::rpc::ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    if (response.resultCode == 0) {
        jobStatus = response.jobStatus;
    }
    return response.resultCode;
}

#endif
