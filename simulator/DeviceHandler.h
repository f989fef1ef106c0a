/*
 * Declares the handler behind the Thrift interface for device calls. Each override takes its
 * arguments from the request envelope and leaves its answer in the response envelope, while the
 * privately inherited base supplies the steps that the calls share.
 */
#ifndef PRINTERSIM_DEVICEHANDLER_H
#define PRINTERSIM_DEVICEHANDLER_H

#include "HandlerBase.h"

#include "DeviceService.h"

// "DeviceService": printer status with its alerts, device id, device information and settings.
class DeviceHandler : public qv::rpc::DeviceServerIf, private HandlerBase {
public:
    // The context is shared and read-only; the tracker comes by reference and stays the caller's.
    DeviceHandler(std::shared_ptr<const HandlerContext> context, CallTracker& tracker)
        : HandlerBase(std::move(context), tracker, "DeviceService") {}

    void getPrinterStatus(qv::rpc::model::ResponseContext& out,
                          const qv::rpc::model::RequestContext& in) override;
    void getDeviceId(qv::rpc::model::ResponseContext& out, const qv::rpc::model::RequestContext& in) override;
    void getDeviceInfo(qv::rpc::model::ResponseContext& out,
                       const qv::rpc::model::RequestContext& in) override;
    void getDeviceSettings(qv::rpc::model::ResponseContext& out,
                           const qv::rpc::model::RequestContext& in) override;
    void setDeviceSettings(qv::rpc::model::ResponseContext& out,
                           const qv::rpc::model::RequestContext& in) override;
};

#endif
