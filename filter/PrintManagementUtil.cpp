/*
 * Sends requests to the printer's management service and hands back result codes. The settings and
 * cancel calls wrap their arguments in a RequestContext, and ResponseFields::take picks the typed
 * answer out of the reply. Limits and job state stay in the object for the getters, while a
 * cancellation stores nothing.
 */
#include "PrintManagementUtil.h"

#include "JobStatusQuery.h"
#include "RpcResult.h"

#include <ResponseFields.h>

using qv::rpc::ResponseFields;
using qv::rpc::model::CancelPrintArgs;
using qv::rpc::model::CancelPrintResponse;
using qv::rpc::model::CancelReason;
using qv::rpc::model::GetPrintSettingsArgs;
using qv::rpc::model::GetPrintSettingsResponse;
using qv::rpc::model::JobStatus;
using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

int PrintManagementUtil::getPrintSettings(const std::string& token) {
    GetPrintSettingsArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_getPrintSettingsArgs(args);
    ResponseContext reply;
    client->getPrintSettings(reply, request);
    GetPrintSettingsResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    // A refusal leaves the limits of an earlier success in place.
    if (response.resultCode == 0) {
        maxBlockSize = response.maxBlockSize;
        maxFileSize = response.maxFileSize;
    }
    return response.resultCode;
}

int PrintManagementUtil::cancelPrint(const std::string& token, const std::string& jobID,
                                     CancelReason::type reason) {
    CancelPrintArgs args;
    args.__set_token(token);
    args.__set_jobID(jobID);
    args.__set_reason(reason);
    RequestContext request;
    request.__set_cancelPrintArgs(args);
    ResponseContext reply;
    client->cancelPrint(reply, request);
    CancelPrintResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    return response.resultCode;
}

// jobID comes first here but after the token in queryJobStatus; both are strings, so a swap would
// compile.
int PrintManagementUtil::getJobStatus(const std::string& jobID, const std::string& token) {
    JobStatus::type status{};
    const int result = queryJobStatus(*client, token, jobID, status);
    if (result == 0) {
        // A status of 2 becomes the single character with code 2, not the digit "2".
        jobStatus = std::string(1, static_cast<char>(status));
    }
    return result;
}
