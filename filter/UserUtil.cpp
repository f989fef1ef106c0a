/*
 * Exchanges login and logout requests with the user service, linked by the stored token: login or
 * setToken has to supply it before logout sends it.
 */
#include "UserUtil.h"

#include "RpcResult.h"

#include <ResponseFields.h>

using qv::rpc::ResponseFields;
using qv::rpc::model::LoginArgs;
using qv::rpc::model::LoginResponse;
using qv::rpc::model::LogoutArgs;
using qv::rpc::model::LogoutResponse;
using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

int UserUtil::login(const std::string& account, const std::string& password, const std::string& domain) {
    LoginArgs args;
    args.__set_account(account);
    args.__set_password(password);
    args.__set_domain(domain);
    RequestContext request;
    request.__set_loginArgs(args);
    ResponseContext reply;
    client->login(reply, request);
    LoginResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    // A refused login leaves the earlier token in place, so callers must go by the result code and
    // not by whether getToken returns text.
    if (response.resultCode == 0) {
        token = response.token;
    }
    return response.resultCode;
}

int UserUtil::logout() {
    LogoutArgs args;
    // The token goes out as stored, without a check that a login took place.
    args.__set_token(token);
    RequestContext request;
    request.__set_logoutArgs(args);
    ResponseContext reply;
    client->logout(reply, request);
    LogoutResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    return response.resultCode;
}
