/*
 * Answers the four calls of the security service from the printer state. Each method runs the same
 * sequence: begin opens the call record, answered may settle the reply beforehand, a session check
 * guards the state, and finish hands over the response. An unaccepted token gives
 * CODE_USER_INVALID, and the state is then neither read nor changed.
 */
#include "SecurityHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void SecurityHandler::getWhiteList(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getWhiteListArgs;
    // The args field exists even when the client left it out, so the __isset flag is what tells
    // begin whether it was sent.
    Call call = begin("getWhiteList", args.token, in.__isset.getWhiteListArgs);
    qv::rpc::model::GetWhiteListResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            // Only the list is set here; resultCode keeps the value that the generated response
            // starts with.
            response.__set_whiteList(state().whiteList());
        }
    }
    finish(call, out, response, &ResponseContext::__set_getWhiteListResponse);
}

void SecurityHandler::setWhiteList(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.setWhiteListArgs;
    Call call = begin("setWhiteList", args.token, in.__isset.setWhiteListArgs);
    qv::rpc::model::SetWhiteListResponse response;
    if (!answered(call, response)) {
        // The conditional evaluates one branch only, so the white list is untouched unless the
        // session check passes; code() turns the state's result into the reply's code.
        response.resultCode =
            session(args.token) ? code(state().setWhiteList(args.whiteList)) : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_setWhiteListResponse);
}

void SecurityHandler::getSecuritySettings(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.getSecuritySettingsArgs;
    Call call = begin("getSecuritySettings", args.token, in.__isset.getSecuritySettingsArgs);
    qv::rpc::model::GetSecuritySettingsResponse response;
    if (!answered(call, response)) {
        if (!session(args.token)) {
            response.resultCode = ResultCode::CODE_USER_INVALID;
        } else {
            response.__set_settings(state().securitySettings());
        }
    }
    finish(call, out, response, &ResponseContext::__set_getSecuritySettingsResponse);
}

void SecurityHandler::setSecuritySettings(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.setSecuritySettingsArgs;
    Call call = begin("setSecuritySettings", args.token, in.__isset.setSecuritySettingsArgs);
    qv::rpc::model::SetSecuritySettingsResponse response;
    if (!answered(call, response)) {
        // As in setWhiteList, the state is called only after the token is accepted, and its own
        // verdict becomes the result code.
        response.resultCode = session(args.token) ? code(state().setSecuritySettings(args.settings))
                                                  : ResultCode::CODE_USER_INVALID;
    }
    finish(call, out, response, &ResponseContext::__set_setSecuritySettingsResponse);
}
