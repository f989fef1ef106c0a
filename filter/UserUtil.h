#ifndef QMVMON_USERUTIL_H
#define QMVMON_USERUTIL_H

#include "UserService.h"

#include <memory>
#include <string>

// Login and logout at the printer's user service; keeps the session token of the last login.
// Methods return the printer's result code (kMissingResponse when the reply carries no answer);
// a failed call itself throws, as the client does.
class UserUtil {
public:
    // Any client of the user service: the system's deadline-bounded one in the filter.
    using Client = qv::rpc::UserServerIf;

    UserUtil() = default;
    explicit UserUtil(std::shared_ptr<Client> client) : client(std::move(client)) {}

    // On success keeps the reply's token. The domain is always sent, also when empty.
    int login(const std::string& account, const std::string& password, const std::string& domain);
    // Ends the session of the kept token; the token stays kept.
    int logout();

    std::string getToken() const { return token; }
    void setToken(const std::string& value) { token = value; }

private:
    std::string token;
    std::shared_ptr<Client> client;
};

#endif
