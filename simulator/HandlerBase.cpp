/*
 * Opens each handler call: begin fills the log entry, asks the fault injector whether this call is
 * to fail, and carries out the faults that must act before the handler's work. The others stay in
 * the returned Call, where answered, textOf and finish look for them, or go to the tracker for the
 * reply. A call that ends here by an exception never reaches finish, so begin writes its log line
 * itself.
 */
#include "HandlerBase.h"

#include "Diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

bool HandlerBase::stalled(const FaultInjector::Fault& fault) const {
    using Clock = std::chrono::steady_clock;
    // Beyond this a stall lasts until the printer stops (or the file comes): the clock's sum
    // would overflow.
    constexpr double kEndlessSeconds = 1e9;
    const auto end =
        fault.seconds < kEndlessSeconds
            ? Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(fault.seconds * 1000))
            : Clock::time_point::max();
    // Waited in steps, none of which overflows either; the test that holds the call releases it by
    // making the file.
    const Clock::duration longestStep = fault.until.empty() ? Clock::duration(std::chrono::hours(1))
                                                            : Clock::duration(std::chrono::milliseconds(10));
    // Zero or negative seconds skip the loop, and a file that is already there ends the stall
    // before the first wait.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (!fault.until.empty() && ::access(fault.until.c_str(), F_OK) == 0) {
            return false;
        }
        // Never longer than what is left: with 0.25 s and no file to watch, the first step is
        // about 250 ms, not an hour.
        const auto step = std::min<Clock::duration>(longestStep, end - now);
        if (context_->stop->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(step))) {
            return true;
        }
    }
    return false;
}

HandlerBase::Call HandlerBase::begin(const char* method, const std::string& token, bool argsPresent,
                                     const std::string& function) {
    Call call;
    call.argsPresent = argsPresent;
    if (!argsPresent) {
        call.entry.extra["missingArgs"] = true;
    }
    call.entry.port = tracker_.port();
    call.entry.service = tracker_.service(service_);
    call.entry.method = method;
    call.entry.seqid = tracker_.seqid();
    call.entry.token = !token.empty();
    // Asked for a call without arguments too, so that the injector sees it; in answered, an
    // injected result then goes before the missing arguments.
    call.fault = context_->faults->onCall(call.entry.service, method, function);
    if (!call.fault) {
        return call;
    }
    call.entry.fault = call.fault->name();
    switch (call.fault->action) {
    case FaultInjector::Action::Stall:
        Diagnostics::line("stalling " + call.entry.service + "." + method + " for " +
                          std::to_string(call.fault->seconds) + " s");
        if (stalled(*call.fault)) {
            // Stopping: the printer goes away without the reply.
            context_->callLog->write(call.entry);
            throw ConnectionFault{FaultInjector::Action::Close};
        }
        // After a stall that ran out the call goes on as usual, since answered does not treat
        // Stall as an answer.
        break;
    case FaultInjector::Action::Close:
    case FaultInjector::Action::Garbage:
    case FaultInjector::Action::Oversize:
        context_->callLog->write(call.entry);
        throw ConnectionFault{call.fault->action};
    case FaultInjector::Action::Exception:
        context_->callLog->write(call.entry);
        throw std::runtime_error(std::string("injected failure of ") + method);
    case FaultInjector::Action::Twice:
    case FaultInjector::Action::Packed:
    case FaultInjector::Action::Stray:
    case FaultInjector::Action::Trickle:
        // The handler's work goes ahead; the fault is kept for the reply it produces.
        tracker_.setReplyFault(*call.fault);
        break;
    case FaultInjector::Action::Result:
    case FaultInjector::Action::NoField:
    case FaultInjector::Action::Large:
    case FaultInjector::Action::JobId:
        break;
    }
    return call;
}
