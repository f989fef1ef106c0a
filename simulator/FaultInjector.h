#ifndef PRINTERSIM_FAULTINJECTOR_H
#define PRINTERSIM_FAULTINJECTOR_H

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Faults on demand. A rule names a method (and optionally its multiplexed service), skips the
// first `after` calls of it and then acts on the next `times` calls (-1: on every later call), or,
// with `during`, on every call until that many seconds have passed since it first acted.
// Every rule counts every call that it names; where the windows of two rules overlap, the rule
// given first acts.
class FaultInjector {
public:
    enum class Action {
        Result,    // answer `code` instead of doing the work
        Stall,     // wait `seconds` (or until the file `until` exists) before doing the work and replying
        Close,     // close the connection without replying
        Garbage,   // reply with a frame of random bytes, then close
        Oversize,  // reply with a frame header announcing more than any client accepts, then close
        NoField,   // reply without the method's response field
        Exception, // reply with an exception message
        Large,     // reply with the method's text field `bytes` long (methods that have one)
        JobId,     // do the work, then reply with the reply object's "jobID" replaced (or dropped)
        Twice,     // send the reply, then the same reply again
        Packed,    // send the reply twice in one frame
        Stray,     // send the reply, then a few bytes that are no frame
        Trickle,   // send the reply one byte every `seconds`
    };

    struct Fault {
        Action action = Action::Result;
        int32_t code = 0;
        double seconds = 0;
        int64_t bytes = 0;
        std::optional<std::string> jobId; // JobId: the text to put in; none drops the member
        std::string until;                // Stall: a file whose making ends the wait early
        std::string name() const;
    };

    struct Rule {
        std::string service;  // empty: any service
        std::string method;   // "*": any method
        std::string function; // empty: any; else only calls of this factory function
        Fault fault;
        int64_t after = 0;
        int64_t times = 1;
        // Seconds the window lasts from the rule's first act; 0: the window is counted in calls.
        double during = 0;
    };

    // Reads one rule from its JSON form (see README.md); throws std::runtime_error for the user.
    static Rule parseRule(const Json::Value& value);

    void add(const Rule& rule);
    // Counts the call with every rule that names it and returns the fault to apply, if any. function
    // is the factory function a call of "factoryFunction" carries.
    std::optional<Fault> onCall(const std::string& service, const std::string& method,
                                const std::string& function = std::string());

private:
    struct Counted {
        Rule rule;
        int64_t seen = 0;
        std::optional<std::chrono::steady_clock::time_point> firstActed;
    };
    std::mutex mutex_;
    std::vector<Counted> rules_;
};

#endif
