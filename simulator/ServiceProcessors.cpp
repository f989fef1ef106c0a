/*
 * Builds the processor trees that turn incoming Thrift messages into handler calls. Each call to
 * command or print makes fresh handlers around the given context and tracker, wraps each in its
 * generated processor and registers it by service name in a multiplexed processor. The names are
 * part of the wire format, because the multiplexer picks the processor by the text before the
 * colon in the message name.
 */
#include "ServiceProcessors.h"

#include "DeviceHandler.h"
#include "FactoryHandler.h"
#include "LogHandler.h"
#include "PrintHandler.h"
#include "PrintManagementHandler.h"
#include "SecurityHandler.h"
#include "SystemHandler.h"
#include "UserHandler.h"

#include <thrift/processor/TMultiplexedProcessor.h>

using apache::thrift::TMultiplexedProcessor;
using apache::thrift::TProcessor;

std::shared_ptr<TProcessor> ServiceProcessors::command(const std::shared_ptr<const HandlerContext>& context,
                                                       CallTracker& tracker) {
    // A message named "SystemService:getVersion" reaches the SystemService processor as
    // "getVersion". No default is registered here, so a bare "getVersion" is refused.
    auto processor = std::make_shared<TMultiplexedProcessor>();
    processor->registerProcessor("UserService", std::make_shared<qv::rpc::UserServerProcessor>(
                                                    std::make_shared<UserHandler>(context, tracker)));
    processor->registerProcessor("SecurityService", std::make_shared<qv::rpc::SecurityServerProcessor>(
                                                        std::make_shared<SecurityHandler>(context, tracker)));
    processor->registerProcessor("LogService", std::make_shared<qv::rpc::LogServerProcessor>(
                                                   std::make_shared<LogHandler>(context, tracker)));
    processor->registerProcessor("FactoryService", std::make_shared<qv::rpc::FactoryServerProcessor>(
                                                       std::make_shared<FactoryHandler>(context, tracker)));
    processor->registerProcessor("DeviceService", std::make_shared<qv::rpc::DeviceServerProcessor>(
                                                      std::make_shared<DeviceHandler>(context, tracker)));
    // The print service is reachable through this processor too, with a handler of its own,
    // separate from the one that print() makes.
    processor->registerProcessor("PrintService", std::make_shared<qv::rpc::PrintServerProcessor>(
                                                     std::make_shared<PrintHandler>(context, tracker)));
    processor->registerProcessor("SystemService", std::make_shared<qv::rpc::SystemServerProcessor>(
                                                      std::make_shared<SystemHandler>(context, tracker)));
    processor->registerProcessor("PrintManagementService",
                                 std::make_shared<qv::rpc::PrintManagementServerProcessor>(
                                     std::make_shared<PrintManagementHandler>(context, tracker)));
    return processor;
}

std::shared_ptr<TProcessor> ServiceProcessors::print(const std::shared_ptr<const HandlerContext>& context,
                                                     CallTracker& tracker) {
    // One processor, and so one handler, serves both registrations below; calls with and without
    // the service name therefore reach the same object.
    auto print =
        std::make_shared<qv::rpc::PrintServerProcessor>(std::make_shared<PrintHandler>(context, tracker));
    auto processor = std::make_shared<TMultiplexedProcessor>();
    processor->registerProcessor("PrintService", print);
    // The default takes messages whose name has no service prefix; without it the multiplexer
    // would throw on them.
    processor->registerDefault(print);
    return processor;
}
