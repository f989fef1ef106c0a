/*
 * Answers calls about jobs that exist already, and about the limits a client must keep to. The
 * methods share one course: open the call, let answered() settle it first, refuse a token without
 * a session, ask the shared printer state, and close with finish(). Rights are decided in the
 * state, where reading a job is open to the account's other sessions while changing it needs the
 * token that opened it.
 */
#include "PrintManagementHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void PrintManagementHandler::getJobStatus(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getJobStatusArgs;
    Call call = begin("getJobStatus", args.token, in.__isset.getJobStatusArgs);
    qv::rpc::model::GetJobStatusResponse response;
    if (!answered(call, response)) {
        // The status field is set on success alone, so a refused request does not send this zero
        // as if it were a state.
        int32_t status = 0;
        response.resultCode = session(args.token) ? code(state().jobStatus(args.token, args.jobID, status))
                                                  : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_jobStatus(static_cast<qv::rpc::model::JobStatus::type>(status));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getJobStatusResponse);
}

void PrintManagementHandler::getPrintSettings(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getPrintSettingsArgs;
    Call call = begin("getPrintSettings", args.token, in.__isset.getPrintSettingsArgs);
    qv::rpc::model::GetPrintSettingsResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // submitJobData() refuses a block larger than this same constant, so a client that
            // cuts its data to maxBlockSize is not turned away for size.
            response.__set_maxBlockSize(PrinterState::kMaxBlockSize);
            response.__set_maxFileSize(PrinterState::kMaxFileSize);
        }
    }
    finish(call, out, response, &ResponseContext::__set_getPrintSettingsResponse);
}

void PrintManagementHandler::cancelPrint(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.cancelPrintArgs;
    Call call = begin("cancelPrint", args.token, in.__isset.cancelPrintArgs);
    // Job and reason are entered before the outcome is known, so a refused cancellation shows them
    // as well.
    call.entry.extra["jobID"] = args.jobID;
    call.entry.extra["reason"] = static_cast<int>(args.reason);
    qv::rpc::model::CancelPrintResponse response;
    if (!answered(call, response)) {
        // A completed job is refused, while cancelling a cancelled job again succeeds and changes
        // nothing.
        response.resultCode = session(args.token)
                                  ? code(state().cancelJob(args.token, args.jobID, args.reason))
                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_cancelPrintResponse);
}

void PrintManagementHandler::getJobList(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getJobListArgs;
    Call call = begin("getJobList", args.token, in.__isset.getJobListArgs);
    qv::rpc::model::GetJobListResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // The list takes in jobs that other sessions of the same account opened. Raw-port jobs
            // have no session and stay out.
            response.__set_jobList(state().jobList(args.token));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getJobListResponse);
}

void PrintManagementHandler::continuePrint(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.continuePrintArgs;
    Call call = begin("continuePrint", args.token, in.__isset.continuePrintArgs);
    qv::rpc::model::ContinuePrintResponse response;
    if (!answered(call, response)) {
        // Nothing is resumed here: the state reports success while the job is printing and refuses
        // one that has ended.
        response.resultCode = session(args.token) ? code(state().continueJob(args.token, args.jobID))
                                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_continuePrintResponse);
}
