/*
 * Builds the parts of one printer and runs its three ports over them. The constructor fills a
 * HandlerContext with the state, call log, fault rules and stop signal. start() gives the ports'
 * callbacks copies of that pointer, so connections on different ports act on the same jobs and
 * settings. stop() raises the stop signal and then stops the listeners one by one.
 */
#include "PrinterSimulator.h"

#include "CallLog.h"
#include "JobStore.h"
#include "PrinterState.h"
#include "RawConnection.h"
#include "RpcConnection.h"
#include "StopSignal.h"

using apache::thrift::transport::TSocket;

PrinterSimulator::PrinterSimulator(const Config& config)
    : address_(config.address), rawPort_(config.rawPort) {
    // The store comes first: the state is built on it, and its folder takes the call log when no
    // path is configured.
    auto store = std::make_shared<JobStore>(config.outputFolder);
    auto context = std::make_shared<HandlerContext>();
    context->state =
        std::make_shared<PrinterState>(config.settings, store, config.initialState, config.address);
    context->callLog = std::make_shared<CallLog>(config.callLogPath.empty() ? store->folder() + "/calls.jsonl"
                                                                            : config.callLogPath);
    context->faults = std::make_shared<FaultInjector>();
    for (const auto& rule : config.faults) {
        context->faults->add(rule);
    }
    context->stop = std::make_shared<StopSignal>();
    context_ = context;
}

PrinterSimulator::~PrinterSimulator() {
    stop();
}

void PrinterSimulator::start() {
    const std::shared_ptr<const HandlerContext> context = context_;
    std::vector<std::unique_ptr<PortListener>> listeners;
    listeners.push_back(
        std::make_unique<PortListener>(address_, kCommandPort, [context](std::shared_ptr<TSocket> s) {
            RpcConnection::serve(s, context, RpcConnection::Kind::Command, kCommandPort);
        }));
    listeners.push_back(
        std::make_unique<PortListener>(address_, kPrintPort, [context](std::shared_ptr<TSocket> s) {
            RpcConnection::serve(s, context, RpcConnection::Kind::Print, kPrintPort);
        }));
    const int rawPort = rawPort_;
    listeners.push_back(
        std::make_unique<PortListener>(address_, rawPort, [context, rawPort](std::shared_ptr<TSocket> s) {
            RawConnection::serve(s, context, rawPort);
        }));
    // All or nothing: a listener that did listen closes again as `listeners` goes.
    for (auto& listener : listeners) {
        listener->listen();
    }
    // Accepting begins after all ports are bound, so no client is served by a printer that then
    // fails to start.
    for (auto& listener : listeners) {
        listener->start();
    }
    listeners_ = std::move(listeners);
}

void PrinterSimulator::stop() {
    // The signal goes out before the joins, so that a thread waiting on it can end instead of
    // holding up listener->stop().
    context_->stop->requestStop();
    for (auto& listener : listeners_) {
        listener->stop();
    }
    listeners_.clear();
}
