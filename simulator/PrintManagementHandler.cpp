#include "PrintManagementHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void PrintManagementHandler::getJobStatus(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getJobStatusArgs;
    Call call = begin("getJobStatus", args.token);
    qv::rpc::model::GetJobStatusResponse response;
    if (!injected(call, response)) {
        int32_t status = 0;
        response.resultCode =
            session(args.token) ? code(state().jobStatus(args.jobID, status)) : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_jobStatus(static_cast<qv::rpc::model::JobStatus::type>(status));
        }
    }
    finish(call, out, response, &ResponseContext::__set_getJobStatusResponse);
}

void PrintManagementHandler::getPrintSettings(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getPrintSettingsArgs;
    Call call = begin("getPrintSettings", args.token);
    qv::rpc::model::GetPrintSettingsResponse response;
    if (!injected(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            response.__set_maxBlockSize(PrinterState::kMaxBlockSize);
            response.__set_maxFileSize(PrinterState::kMaxFileSize);
        }
    }
    finish(call, out, response, &ResponseContext::__set_getPrintSettingsResponse);
}

void PrintManagementHandler::cancelPrint(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.cancelPrintArgs;
    Call call = begin("cancelPrint", args.token);
    call.entry.extra["jobID"] = args.jobID;
    call.entry.extra["reason"] = static_cast<int>(args.reason);
    qv::rpc::model::CancelPrintResponse response;
    if (!injected(call, response)) {
        response.resultCode = session(args.token) ? code(state().cancelJob(args.jobID, args.reason, false))
                                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_cancelPrintResponse);
}

void PrintManagementHandler::getJobList(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getJobListArgs;
    Call call = begin("getJobList", args.token);
    qv::rpc::model::GetJobListResponse response;
    if (!injected(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            response.__set_jobList(state().jobList());
        }
    }
    finish(call, out, response, &ResponseContext::__set_getJobListResponse);
}

void PrintManagementHandler::continuePrint(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.continuePrintArgs;
    Call call = begin("continuePrint", args.token);
    qv::rpc::model::ContinuePrintResponse response;
    if (!injected(call, response)) {
        response.resultCode =
            session(args.token) ? code(state().continueJob(args.jobID)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_continuePrintResponse);
}
