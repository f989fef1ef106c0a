/*
 * Answers the three log calls by handing the request's filter text to the shared printer state and
 * packing the outcome into the response. Query and export run through one template, since both
 * return the rows that the state's queryLog() selects, while a deletion returns a result code
 * alone. A call is opened with begin() and closed with finish(), and the state is consulted only
 * when answered() has returned false and the token has a session.
 */
#include "LogHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

// setResponse names the ResponseContext setter for the method's own response type, which lets one
// body fill either field.
template <typename Response, typename Args>
void LogHandler::answerRows(ResponseContext& out, const char* method, const Args& args, bool argsPresent,
                            void (ResponseContext::*setResponse)(const Response&)) {
    Call call = begin(method, args.token, argsPresent);
    Response response;
    if (!answered(call, response)) {
        std::string result;
        response.resultCode =
            session(args.token) ? code(state().queryLog(args.filter, result)) : ResultCode::CODE_USER_INVALID;
        // A refused filter leaves the result field unset.
        if (response.resultCode == ResultCode::CODE_SUCCESS) {
            response.__set_result(result);
        }
    }
    finish(call, out, response, setResponse);
}

void LogHandler::queryLog(ResponseContext& out, const RequestContext& in) {
    answerRows(out, "queryLog", in.queryLogArgs, in.__isset.queryLogArgs,
               &ResponseContext::__set_queryLogResponse);
}

void LogHandler::exportLog(ResponseContext& out, const RequestContext& in) {
    answerRows(out, "exportLog", in.exportLogArgs, in.__isset.exportLogArgs,
               &ResponseContext::__set_exportLogResponse);
}

void LogHandler::deleteLog(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.deleteLogArgs;
    Call call = begin("deleteLog", args.token, in.__isset.deleteLogArgs);
    qv::rpc::model::DeleteLogResponse response;
    if (!answered(call, response)) {
        response.resultCode =
            session(args.token) ? code(state().deleteLog(args.filter)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_deleteLogResponse);
}
