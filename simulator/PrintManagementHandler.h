/*
 * Declares the RPC entry points for following and steering jobs after they were opened. They reach
 * the same printer state as the print channel's handler, through the context given to the private
 * base, so a job opened there can be looked up or cancelled here. The service name passed to the
 * base tells the two handlers' calls apart.
 */
#ifndef PRINTERSIM_PRINTMANAGEMENTHANDLER_H
#define PRINTERSIM_PRINTMANAGEMENTHANDLER_H

#include "HandlerBase.h"

#include "PrintManagementService.h"

// "PrintManagementService": the state of jobs already on the printer, its data limits, cancelling.
class PrintManagementHandler : public qv::rpc::PrintManagementServerIf, private HandlerBase {
public:
    PrintManagementHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "PrintManagementService") {}

    void getJobStatus(qv::rpc::model::ResponseContext& out,
                      const qv::rpc::model::RequestContext& in) override;
    void getPrintSettings(qv::rpc::model::ResponseContext& out,
                          const qv::rpc::model::RequestContext& in) override;
    void cancelPrint(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void getJobList(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void continuePrint(qv::rpc::model::ResponseContext& out,
                       const qv::rpc::model::RequestContext& in) override;
};

#endif
