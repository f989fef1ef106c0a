/*
 * Declares the receiver of the session calls, which reads the request context and answers through
 * the response context.
 */
#ifndef PRINTERSIM_USERHANDLER_H
#define PRINTERSIM_USERHANDLER_H

#include "HandlerBase.h"

#include "UserService.h"

// "UserService": login for a session token, logout, password change.
class UserHandler : public qv::rpc::UserServerIf, private HandlerBase {
public:
    // Shares ownership of the context through the base, while the tracker is only referred to and
    // remains the caller's.
    UserHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "UserService") {}

    void login(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void logout(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void changePassword(qv::rpc::model::ResponseContext& out,
                        const qv::rpc::model::RequestContext& in) override;
};

#endif
