/*
 * Joins the generated security service interface to the shared handler base, so that a Thrift
 * processor can call the four methods while they use the base's call, session and state helpers.
 * The base is inherited privately, which keeps those helpers out of reach of the code that holds
 * the handler.
 */
#ifndef PRINTERSIM_SECURITYHANDLER_H
#define PRINTERSIM_SECURITYHANDLER_H

#include "HandlerBase.h"

#include "SecurityService.h"

// "SecurityService": the white list and the security settings that carry the print key.
class SecurityHandler : public qv::rpc::SecurityServerIf, private HandlerBase {
public:
    // The name given to the base is the same text under which ServiceProcessors registers this
    // handler.
    SecurityHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "SecurityService") {}

    void getWhiteList(qv::rpc::model::ResponseContext& out,
                      const qv::rpc::model::RequestContext& in) override;
    void setWhiteList(qv::rpc::model::ResponseContext& out,
                      const qv::rpc::model::RequestContext& in) override;
    void getSecuritySettings(qv::rpc::model::ResponseContext& out,
                             const qv::rpc::model::RequestContext& in) override;
    void setSecuritySettings(qv::rpc::model::ResponseContext& out,
                             const qv::rpc::model::RequestContext& in) override;
};

#endif
