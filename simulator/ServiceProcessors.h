#ifndef PRINTERSIM_SERVICEPROCESSORS_H
#define PRINTERSIM_SERVICEPROCESSORS_H

#include "CallTracker.h"
#include "HandlerBase.h"

#include <thrift/TProcessor.h>

#include <memory>

// The system's generated processors with this printer's handlers, made for one connection (the
// handlers report to that connection's tracker; the tracker must outlive what is made here).
class ServiceProcessors {
public:
    // Every command service under its multiplexed name ("UserService", "SystemService", ...).
    static std::shared_ptr<apache::thrift::TProcessor>
    command(const std::shared_ptr<const HandlerContext>& context, CallTracker& tracker);
    // The print service: under "PrintService", and with bare method names as the TCP print
    // channel sends them.
    static std::shared_ptr<apache::thrift::TProcessor>
    print(const std::shared_ptr<const HandlerContext>& context, CallTracker& tracker);
};

#endif
