/*
 * Declares the receiving end of the system calls: a server interface implemented by methods that
 * share one shape. The request context is read through a const reference, and the answer goes into
 * the response context that the caller supplies, since nothing is returned. HandlerBase is a
 * private base, so its helpers serve the method bodies while outside code sees just the service
 * interface.
 */
#ifndef PRINTERSIM_SYSTEMHANDLER_H
#define PRINTERSIM_SYSTEMHANDLER_H

#include "HandlerBase.h"

#include "SystemService.h"

// "SystemService": versions, network, clock, upgrade, measurement, options, tables, connection
// test and settings page.
class SystemHandler : public qv::rpc::SystemServerIf, private HandlerBase {
public:
    // The context comes by value and is moved on to the base, so a caller that moves it in pays
    // for no extra reference count. The tracker is passed by reference and stays the caller's
    // property.
    SystemHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "SystemService") {}

    // As with the other overrides here, a change of the signature in the interface stops the build
    // instead of leaving a method that is no longer called.
    void getVersion(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void getNetworkConfig(qv::rpc::model::ResponseContext& out,
                          const qv::rpc::model::RequestContext& in) override;
    void setNetworkConfig(qv::rpc::model::ResponseContext& out,
                          const qv::rpc::model::RequestContext& in) override;
    void syncTime(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void getTime(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void upgrade(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void getBuffer(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void getMeasureValue(qv::rpc::model::ResponseContext& out,
                         const qv::rpc::model::RequestContext& in) override;
    void confirmUpgrade(qv::rpc::model::ResponseContext& out,
                        const qv::rpc::model::RequestContext& in) override;
    void getOption(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void setOption(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void importTableData(qv::rpc::model::ResponseContext& out,
                         const qv::rpc::model::RequestContext& in) override;
    void exportTableData(qv::rpc::model::ResponseContext& out,
                         const qv::rpc::model::RequestContext& in) override;
    void testConnect(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void printSettingPage(qv::rpc::model::ResponseContext& out,
                          const qv::rpc::model::RequestContext& in) override;
};

#endif
