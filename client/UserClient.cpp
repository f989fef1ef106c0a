/*
 * Sends login, logout and password-change requests through the inherited call(). Each method hands
 * it the stub, the method name, the RequestContext setter for its arguments and the generated
 * client method; the answer lands in response.
 */
#include "UserClient.h"

using qv::rpc::UserServerClient;
using qv::rpc::model::ChangePasswordArgs;
using qv::rpc::model::ChangePasswordResponse;
using qv::rpc::model::LoginArgs;
using qv::rpc::model::LoginResponse;
using qv::rpc::model::LogoutArgs;
using qv::rpc::model::LogoutResponse;
using qv::rpc::model::RequestContext;

UserClient::UserClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    // Made once here and used by each later call on this object.
    client = makeClient<UserServerClient>("UserService", timeoutSeconds);
}

UserClient::~UserClient() = default;

int UserClient::login(LoginArgs args, LoginResponse& response) {
    // Only login passes ThriftText::OwnText; the other two leave that argument at its default.
    return call(client.get(), "login", &RequestContext::__set_loginArgs, &UserServerClient::login, args,
                response, ThriftText::OwnText);
}

int UserClient::logout(LogoutArgs args, LogoutResponse& response) {
    return call(client.get(), "logout", &RequestContext::__set_logoutArgs, &UserServerClient::logout, args,
                response);
}

int UserClient::changePassword(ChangePasswordArgs args, ChangePasswordResponse& response) {
    return call(client.get(), "changePassword", &RequestContext::__set_changePasswordArgs,
                &UserServerClient::changePassword, args, response);
}
