#ifndef PRINTERSIM_HANDLERBASE_H
#define PRINTERSIM_HANDLERBASE_H

#include "CallLog.h"
#include "CallTracker.h"
#include "FaultInjector.h"
#include "LargeReply.h"
#include "PrinterState.h"
#include "StopSignal.h"

#include "Model_types.h"

#include <memory>
#include <optional>
#include <string>

// What every handler of every connection shares.
struct HandlerContext {
    std::shared_ptr<PrinterState> state;
    std::shared_ptr<CallLog> callLog;
    std::shared_ptr<FaultInjector> faults;
    std::shared_ptr<StopSignal> stop;
};

// Thrown by a handler when a fault replaces the reply with something only the connection can do
// (close it, or write a broken frame). Deliberately no std::exception: the generated processors
// answer those with an exception reply, and let anything else through to the connection.
struct ConnectionFault {
    FaultInjector::Action action;
};

// The frame of every handler method: the call's faults, and one call log line when it ends.
//
//     Call call = begin("login", args.token, in.__isset.loginArgs);
//     LoginResponse response;
//     if (!answered(call, response)) { ...the printer's work... }
//     finish(call, out, response, &ResponseContext::__set_loginResponse);
class HandlerBase {
protected:
    struct Call {
        CallLog::Entry entry;
        std::optional<FaultInjector::Fault> fault;
        bool argsPresent = true;
    };

    HandlerBase(std::shared_ptr<const HandlerContext> context, CallTracker& tracker, std::string service)
        : context_(std::move(context)), tracker_(tracker), service_(std::move(service)) {}

    PrinterState& state() const { return *context_->state; }
    const CallTracker& tracker() const { return tracker_; }

    // Counts the call with the faults. A stall waits here; faults that replace the reply entirely
    // are logged and thrown (ConnectionFault, or std::runtime_error for an exception reply).
    // `argsPresent` tells whether the request envelope carried the method's arguments; `function`
    // names the factory function of a factory call, which rules may name too.
    Call begin(const char* method, const std::string& token, bool argsPresent,
               const std::string& function = std::string());

    // True when the call is answered without the printer's work: an injected fault (the response
    // then carries the injected result code, or is left out of the reply altogether), or a request
    // without the method's arguments, which a printer refuses as an invalid value rather than
    // reading defaults into it.
    template <class Response> bool answered(const Call& call, Response& response) const {
        if (call.fault) {
            if (call.fault->action == FaultInjector::Action::Result) {
                response.resultCode = static_cast<qv::rpc::model::ResultCode::type>(call.fault->code);
                return true;
            }
            if (call.fault->action == FaultInjector::Action::NoField) {
                return true;
            }
        }
        if (!call.argsPresent) {
            response.resultCode = qv::rpc::model::ResultCode::CODE_INVALIDVALUE;
            return true;
        }
        return false;
    }

    // The text a method answers in its text field: `text`, or under a "large" fault the stand-in
    // that the connection sends as that many bytes.
    static std::string textOf(const Call& call, std::string text) {
        if (call.fault && call.fault->action == FaultInjector::Action::Large) {
            return LargeReply::placeholder(call.fault->bytes);
        }
        return text;
    }

    // The session's account, when the token names a session.
    std::optional<std::string> session(const std::string& token) const {
        return state().sessionAccount(token);
    }

    template <class Response, class Setter>
    void finish(Call& call, qv::rpc::model::ResponseContext& out, const Response& response,
                Setter setter) const {
        if (call.fault && call.fault->action == FaultInjector::Action::NoField) {
            context_->callLog->write(call.entry);
            return;
        }
        (out.*setter)(response);
        call.entry.resultCode = static_cast<int32_t>(response.resultCode);
        context_->callLog->write(call.entry);
    }

    static qv::rpc::model::ResultCode::type code(int32_t value) {
        return static_cast<qv::rpc::model::ResultCode::type>(value);
    }

private:
    // Waits out a stall; true when the printer stops meanwhile.
    bool stalled(const FaultInjector::Fault& fault) const;

    std::shared_ptr<const HandlerContext> context_;
    CallTracker& tracker_;
    std::string service_;
};

#endif
