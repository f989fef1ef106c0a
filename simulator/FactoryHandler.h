#ifndef PRINTERSIM_FACTORYHANDLER_H
#define PRINTERSIM_FACTORYHANDLER_H

#include "HandlerBase.h"

#include "FactoryService.h"

// "FactoryService": the maintenance functions, each a JSON payload keyed by the function's name.
class FactoryHandler : public qv::rpc::FactoryServerIf, private HandlerBase {
public:
    FactoryHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "FactoryService") {}

    void factoryFunction(qv::rpc::model::ResponseContext& out,
                         const qv::rpc::model::RequestContext& in) override;
};

#endif
