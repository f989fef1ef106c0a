/*
 * Carries one job through its calls: requestPrint obtains the id and offset, submitJobData goes
 * out once per block, and finishJobData ends the job. Each method dereferences client, so
 * hasClient must hold first. Calls on one object must not overlap, since they share jobId,
 * dataOffset and blockRequest.
 */
#include "PrintUtil.h"

#include "JobStatusQuery.h"
#include "RpcResult.h"

#include <ResponseFields.h>

using qv::rpc::ResponseFields;
using qv::rpc::model::FinishJobDataArgs;
using qv::rpc::model::FinishJobDataResponse;
using qv::rpc::model::JobStatus;
using qv::rpc::model::RequestContext;
using qv::rpc::model::RequestPrintArgs;
using qv::rpc::model::RequestPrintResponse;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::SubmitJobDataArgs;
using qv::rpc::model::SubmitJobDataResponse;

int PrintUtil::requestPrint(const std::string& token) {
    RequestPrintArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_requestPrintArgs(args);
    ResponseContext reply;
    client->requestPrint(reply, request);
    RequestPrintResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    // A refused request leaves the earlier id and offset, so the caller must check the code before
    // using them.
    if (response.resultCode == 0) {
        jobId = response.jobID;
        dataOffset = response.dataOffset;
    }
    return response.resultCode;
}

int PrintUtil::submitJobData(const std::string& token, const std::string& jobID, int64_t index,
                             const std::string& blockData) {
    // The block goes straight into the envelope, which serves every block of the job: a job moves
    // through here block by block, and a fresh envelope would take fresh memory for each.
    RequestContext& request = blockRequest;
    SubmitJobDataArgs& args = request.submitJobDataArgs;
    args.__set_token(token);
    args.__set_jobID(jobID);
    args.__set_index(index);
    // An empty keep-alive block clears the previous block's bytes here but normally keeps the
    // string's capacity.
    args.blockData.assign(blockData);
    // Filling the member in place bypasses its __set_ method, so the flag is raised by hand;
    // Thrift leaves out an optional field whose flag is down.
    request.__isset.submitJobDataArgs = true;
    ResponseContext reply;
    client->submitJobData(reply, request);
    SubmitJobDataResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    if (response.resultCode == 0) {
        dataOffset = response.dataOffset;
    }
    return response.resultCode;
}

int PrintUtil::finishJobData(const std::string& token, const std::string& jobInfo) {
    FinishJobDataArgs args;
    args.__set_token(token);
    // The id comes from the object, unlike in submitJobData: without a successful requestPrint or
    // a setJobId it is empty.
    args.__set_jobID(jobId);
    args.__set_jobInfo(jobInfo);
    RequestContext request;
    request.__set_finishJobDataArgs(args);
    ResponseContext reply;
    client->finishJobData(reply, request);
    FinishJobDataResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    return response.resultCode;
}

int PrintUtil::getJobStatus(const std::string& token, const std::string& jobID, JobStatus::type& jobStatus) {
    return queryJobStatus(*client, token, jobID, jobStatus);
}
