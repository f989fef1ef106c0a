/*
 * Offers three account calls that share one service stub, each returning an int and filling the
 * caller's response.
 */
#pragma once

#include "Client.h"

#include "UserService.h"

#include <memory>

// The wrapper of the printer's user service: login, logout, password change.
class UserClient : public Client {
public:
    explicit UserClient(std::shared_ptr<Connector> connector, int timeoutSeconds = kCallTimeoutSeconds);
    ~UserClient() override;

    int login(qv::rpc::model::LoginArgs args, qv::rpc::model::LoginResponse& response);
    int logout(qv::rpc::model::LogoutArgs args, qv::rpc::model::LogoutResponse& response);
    int changePassword(qv::rpc::model::ChangePasswordArgs args,
                       qv::rpc::model::ChangePasswordResponse& response);

private:
    // Set in the constructor; the calls borrow it as a raw pointer while this object keeps it
    // alive.
    std::shared_ptr<qv::rpc::UserServerClient> client;
};
