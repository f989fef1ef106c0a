#include "LogHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void LogHandler::queryLog(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.queryLogArgs;
    Call call = begin("queryLog", args.token);
    qv::rpc::model::QueryLogResponse response;
    if (!injected(call, response)) {
        std::string result;
        response.resultCode =
            session(args.token) ? code(state().queryLog(args.filter, result)) : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_result(result);
        }
    }
    finish(call, out, response, &ResponseContext::__set_queryLogResponse);
}

// An export answers the same rows as a query; the client writes the file.
void LogHandler::exportLog(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.exportLogArgs;
    Call call = begin("exportLog", args.token);
    qv::rpc::model::ExportLogResponse response;
    if (!injected(call, response)) {
        std::string result;
        response.resultCode =
            session(args.token) ? code(state().queryLog(args.filter, result)) : ResultCode::CODE_USER_INVALID;
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_result(result);
        }
    }
    finish(call, out, response, &ResponseContext::__set_exportLogResponse);
}

void LogHandler::deleteLog(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.deleteLogArgs;
    Call call = begin("deleteLog", args.token);
    qv::rpc::model::DeleteLogResponse response;
    if (!injected(call, response)) {
        response.resultCode =
            session(args.token) ? code(state().deleteLog(args.filter)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_deleteLogResponse);
}
