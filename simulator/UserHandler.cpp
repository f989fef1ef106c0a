/*
 * Answers the session calls in one fixed pattern: begin opens a call record, answered may settle
 * the response beforehand, otherwise the printer state does the work, and finish puts the response
 * into the outgoing context. When answered returns true the state is not touched, so no session or
 * password changes. Sessions and passwords are kept behind state(), not in this class.
 */
#include "UserHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

void UserHandler::login(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.loginArgs;
    // The other two calls pass the client's token here; a login has none yet, so the string is
    // empty.
    Call call = begin("login", std::string(), in.__isset.loginArgs);
    qv::rpc::model::LoginResponse response;
    if (!answered(call, response)) {
        const PrinterState::LoginResult result = state().login(args.account, args.password);
        response.resultCode = code(result.code);
        // An empty token means no session was given. The result code is still set, but token and
        // authority stay unset, so the client sees them as absent and not as empty text.
        if (!result.token.empty()) {
            response.__set_token(result.token);
            response.__set_authority(args.account);
        }
    }
    // Added before finish receives the record, and for refused or already answered logins too. The
    // password is not added.
    call.entry.extra["account"] = args.account;
    finish(call, out, response, &ResponseContext::__set_loginResponse);
}

void UserHandler::logout(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.logoutArgs;
    Call call = begin("logout", args.token, in.__isset.logoutArgs);
    qv::rpc::model::LogoutResponse response;
    if (!answered(call, response)) {
        response.resultCode = code(state().logout(args.token));
    }
    finish(call, out, response, &ResponseContext::__set_logoutResponse);
}

void UserHandler::changePassword(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.changePasswordArgs;
    Call call = begin("changePassword", args.token, in.__isset.changePasswordArgs);
    qv::rpc::model::ChangePasswordResponse response;
    if (!answered(call, response)) {
        // The token and the old password both go to the state, which decides; its result is only
        // translated into a response code here.
        response.resultCode =
            code(state().changePassword(args.token, args.account, args.oldPassword, args.newPassword));
    }
    finish(call, out, response, &ResponseContext::__set_changePasswordResponse);
}
