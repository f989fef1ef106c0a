/*
 * Serves a print client's calls: opening a job, sending its data in blocks, finishing it, and
 * asking for a job's status or the number of jobs. A method opens a call record, gives answered()
 * the first say, checks the token's session and then asks the shared printer state. finish()
 * closes the call whichever branch was taken. The job ID that requestPrint returns is what the
 * later data calls name.
 */
#include "PrintHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void PrintHandler::requestPrint(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.requestPrintArgs;
    Call call = begin("requestPrint", args.token, in.__isset.requestPrintArgs);
    qv::rpc::model::RequestPrintResponse response;
    if (!answered(call, response)) {
        const auto account = session(args.token);
        if (!account) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // The job keeps the account as well as the token, so that another session of the same
            // account can still look at it later.
            const PrinterState::JobReply reply =
                state().requestPrint(args.token, *account, tracker().port(), tracker().peer());
            response.resultCode = code(reply.code);
            response.__set_jobID(reply.jobId);
            response.__set_dataOffset(reply.offset);
            call.entry.extra["jobID"] = reply.jobId;
        }
    }
    finish(call, out, response, &ResponseContext::__set_requestPrintResponse);
}

void PrintHandler::submitJobData(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.submitJobDataArgs;
    Call call = begin("submitJobData", args.token, in.__isset.submitJobDataArgs);
    // These fields are set before the outcome is known, so the call's entry holds them for a
    // refused block too. The data itself is not entered, just its size.
    call.entry.extra["jobID"] = args.jobID;
    call.entry.extra["index"] = static_cast<Json::Int64>(args.index);
    call.entry.extra["bytes"] = static_cast<Json::UInt64>(args.blockData.size());
    qv::rpc::model::SubmitJobDataResponse response;
    if (answered(call, response)) {
        // "Job not found" from the printer means the printer cancelled the job.
        if (call.fault && call.fault->action == FaultInjector::Action::Result &&
            response.resultCode == ResultCode::CODE_PRINT_JOBNOTFOUND) {
            // The result code set by the fault rule is carried over to the job, so that later
            // calls find it cancelled as the client was told.
            state().cancelByPrinter(args.jobID, qv::rpc::model::CancelReason::UNKNOWN);
        }
    } else if (!session(args.token)) {
        response.resultCode = ResultCode::CODE_USER_INVALID;
    } else {
        const PrinterState::JobReply reply =
            state().submitJobData(args.token, args.jobID, args.index, args.blockData);
        response.resultCode = code(reply.code);
        response.__set_dataOffset(reply.offset);
    }
    finish(call, out, response, &ResponseContext::__set_submitJobDataResponse);
}

void PrintHandler::finishJobData(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.finishJobDataArgs;
    Call call = begin("finishJobData", args.token, in.__isset.finishJobDataArgs);
    call.entry.extra["jobID"] = args.jobID;
    qv::rpc::model::FinishJobDataResponse response;
    if (!answered(call, response)) {
        // An absent ticket differs from an empty one: without jobInfo no ticket is written, while
        // an empty text that is present is stored as the job's ticket.
        const std::optional<std::string> ticket =
            args.__isset.jobInfo ? std::optional<std::string>(args.jobInfo) : std::nullopt;
        response.resultCode = session(args.token)
                                  ? code(state().finishJobData(args.token, args.jobID, ticket))
                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_finishJobDataResponse);
}

void PrintHandler::getJobStatus(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getJobStatusArgs;
    Call call = begin("getJobStatus", args.token, in.__isset.getJobStatusArgs);
    qv::rpc::model::GetJobStatusResponse response;
    if (!answered(call, response)) {
        // jobStatus() fills this in on success alone, so the zero is not sent when the job is
        // unknown or belongs to another account.
        int32_t status = 0;
        response.resultCode = session(args.token) ? code(state().jobStatus(args.token, args.jobID, status))
                                                  : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_jobStatus(static_cast<qv::rpc::model::JobStatus::type>(status));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getJobStatusResponse);
}

void PrintHandler::getJobCount(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getJobCountArgs;
    Call call = begin("getJobCount", args.token, in.__isset.getJobCountArgs);
    qv::rpc::model::GetJobCountResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // The count covers the jobs of all sessions and of the raw port, ended ones included.
            response.__set_jobCount(state().jobCount());
        }
    }
    finish(call, out, response, &ResponseContext::__set_getJobCountResponse);
}
