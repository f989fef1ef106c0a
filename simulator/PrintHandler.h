/*
 * Declares the RPC entry points through which a client feeds a print job to the simulated printer.
 * The overrides take their arguments from the request context and put their answer into the
 * response context. The private base receives the shared context, the call tracker and the service
 * name, and supplies the steps common to the handlers.
 */
#ifndef PRINTERSIM_PRINTHANDLER_H
#define PRINTERSIM_PRINTHANDLER_H

#include "HandlerBase.h"

#include "PrintService.h"

// "PrintService" (bare method names on the TCP print channel): open a job, take its blocks,
// finish it with its ticket.
class PrintHandler : public qv::rpc::PrintServerIf, private HandlerBase {
public:
    PrintHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "PrintService") {}

    void requestPrint(qv::rpc::model::ResponseContext& out,
                      const qv::rpc::model::RequestContext& in) override;
    void submitJobData(qv::rpc::model::ResponseContext& out,
                       const qv::rpc::model::RequestContext& in) override;
    void finishJobData(qv::rpc::model::ResponseContext& out,
                       const qv::rpc::model::RequestContext& in) override;
    void getJobStatus(qv::rpc::model::ResponseContext& out,
                      const qv::rpc::model::RequestContext& in) override;
    void getJobCount(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
};

#endif
