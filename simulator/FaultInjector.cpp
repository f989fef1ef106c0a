/*
 * Turns JSON fault descriptions into checked rules and decides for each call which fault applies.
 * parseRule touches no shared state; add and onCall share the rule list and its counters under one
 * mutex. onCall walks the rules in the order they were added, advances the counter of each match
 * and returns the first fault whose window is open.
 */
#include "FaultInjector.h"

#include "JsonText.h"

#include <stdexcept>

namespace {

struct ActionName {
    FaultInjector::Action action;
    const char* name;
};

// Read in both directions, by parseRule from name to action and by name() from action to name. A
// new action needs an entry here to be usable in a rule, and its name belongs in the error message
// of parseRule as well.
const ActionName kActions[] = {
    {FaultInjector::Action::Result, "result"},       {FaultInjector::Action::Stall, "stall"},
    {FaultInjector::Action::Close, "close"},         {FaultInjector::Action::Garbage, "garbage"},
    {FaultInjector::Action::Oversize, "oversize"},   {FaultInjector::Action::NoField, "noField"},
    {FaultInjector::Action::Exception, "exception"}, {FaultInjector::Action::Large, "large"},
    {FaultInjector::Action::JobId, "jobID"},         {FaultInjector::Action::Twice, "twice"},
    {FaultInjector::Action::Packed, "packed"},       {FaultInjector::Action::Stray, "stray"},
    {FaultInjector::Action::Trickle, "trickle"},
};

} // namespace

std::string FaultInjector::Fault::name() const {
    for (const auto& entry : kActions) {
        if (entry.action == action) {
            return entry.name;
        }
    }
    return "unknown";
}

FaultInjector::Rule FaultInjector::parseRule(const Json::Value& value) {
    // Made before the checks so that each error can quote the whole rule.
    const std::string text = JsonText::compact(value);
    if (!value.isObject()) {
        throw std::runtime_error("a fault must be a JSON object: " + text);
    }
    try {
        Rule rule;
        // A missing member reads as null, which converts to an empty string; for service and
        // function that means no restriction.
        rule.service = value["service"].asString();
        rule.method = value["method"].asString();
        rule.function = value["function"].asString();
        if (rule.method.empty()) {
            throw std::runtime_error("needs a \"method\"");
        }
        const std::string action = value["action"].asString();
        bool known = false;
        for (const auto& entry : kActions) {
            if (action == entry.name) {
                rule.fault.action = entry.action;
                known = true;
            }
        }
        if (!known) {
            throw std::runtime_error("unknown action \"" + action +
                                     "\" (result, stall, close, garbage, oversize, noField, exception, "
                                     "large, jobID, twice, packed, stray, trickle)");
        }
        if (rule.fault.action == Action::Result) {
            if (!value["code"].isInt()) {
                throw std::runtime_error("action \"result\" needs an integer \"code\"");
            }
            rule.fault.code = value["code"].asInt();
        }
        if (rule.fault.action == Action::Stall || rule.fault.action == Action::Trickle) {
            if (!value["seconds"].isNumeric() || value["seconds"].asDouble() < 0) {
                throw std::runtime_error("action \"" + action + "\" needs \"seconds\" (0 or more)");
            }
            rule.fault.seconds = value["seconds"].asDouble();
        }
        if (value.isMember("until")) {
            if (rule.fault.action != Action::Stall || !value["until"].isString() ||
                value["until"].asString().empty() || value["until"].asString()[0] != '/') {
                throw std::runtime_error("\"until\" goes with \"stall\" and needs an absolute file path");
            }
            rule.fault.until = value["until"].asString();
        }
        // The upper limit is 255 below the largest signed 32-bit number, 2147483647, which leaves
        // that much room for the rest of the reply.
        if (rule.fault.action == Action::Large) {
            // Beyond 2 GiB no frame can carry the reply.
            if (!value["bytes"].isIntegral() || value["bytes"].asInt64() < 0 ||
                value["bytes"].asInt64() > 0x7FFFFF00) {
                throw std::runtime_error("action \"large\" needs \"bytes\" (0 to 2147483392)");
            }
            rule.fault.bytes = value["bytes"].asInt64();
        }
        // Without the member, jobId stays unset, which is different from an empty text: unset
        // drops the id from the reply, empty replaces it.
        if (rule.fault.action == Action::JobId && value.isMember("jobID")) {
            if (!value["jobID"].isString()) {
                throw std::runtime_error("\"jobID\" must be a text (leave it out to drop the member)");
            }
            rule.fault.jobId = value["jobID"].asString();
        }
        rule.after = value.get("after", 0).asInt64();
        if (value.isMember("during")) {
            if (value.isMember("times") || !value["during"].isNumeric() ||
                !(value["during"].asDouble() > 0)) {
                throw std::runtime_error("\"during\" must be seconds above 0, without \"times\"");
            }
            rule.during = value["during"].asDouble();
            // Lifts the limit on calls, so that only the clock closes the window; "after" still
            // delays its opening.
            rule.times = -1;
        } else {
            rule.times = value.get("times", 1).asInt64();
        }
        // A "times" of 0 is accepted and gives a rule that counts its calls but does not act.
        if (rule.after < 0 || rule.times < -1) {
            throw std::runtime_error("\"after\" must be 0 or more and \"times\" -1 or more");
        }
        return rule;
    } catch (const Json::Exception& e) {
        // JsonCpp's exceptions, such as the one for an array where a text is expected, do not
        // derive from std::runtime_error, so they need a handler of their own. The next one adds
        // the rule's text to the short messages thrown above.
        throw std::runtime_error("bad fault " + text + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("bad fault " + text + ": " + e.what());
    }
}

void FaultInjector::add(const Rule& rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({rule, 0, std::nullopt});
}

std::optional<FaultInjector::Fault>
FaultInjector::onCall(const std::string& service, const std::string& method, const std::string& function) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Fault> chosen;
    // The loop runs on after a fault is chosen, because later rules must count this call too;
    // stopping early would shift their windows.
    for (Counted& counted : rules_) {
        const Rule& rule = counted.rule;
        if ((rule.method != "*" && rule.method != method) ||
            (!rule.service.empty() && rule.service != service) ||
            (!rule.function.empty() && rule.function != function)) {
            continue;
        }
        // Positions start at 0. With after = 2 and times = 3, positions 2, 3 and 4 are in the
        // window: the third to fifth matching calls.
        const int64_t position = counted.seen++;
        bool inWindow = position >= rule.after && (rule.times < 0 || position < rule.after + rule.times);
        if (inWindow && rule.during > 0) {
            const auto now = std::chrono::steady_clock::now();
            // The clock starts at the first call inside the counted window and is not restarted.
            // With during = 5, that call and one 4.9 seconds later are in the window, one at 5
            // seconds is not.
            if (!counted.firstActed) {
                counted.firstActed = now;
            }
            inWindow = now - *counted.firstActed < std::chrono::duration<double>(rule.during);
        }
        if (inWindow && !chosen) {
            chosen = rule.fault;
        }
    }
    return chosen;
}
