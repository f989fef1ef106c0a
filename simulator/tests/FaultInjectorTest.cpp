// Which calls a fault rule acts on, and which rules are refused.

#include "FaultInjector.h"
#include "JsonText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A function that returns a value cannot use ASSERT, so text that does not parse is reported and
// parseRule still runs.
FaultInjector::Rule rule(const std::string& json) {
    Json::Value value;
    EXPECT_TRUE(JsonText::parse(json, value)) << json;
    return FaultInjector::parseRule(value);
}

// One letter per call: '.' untouched, else the first letter of the acting fault's action.
std::string run(FaultInjector& faults, const std::string& service, const std::string& method, int calls) {
    std::string seen;
    for (int i = 0; i < calls; ++i) {
        // Each call is reported to the injector exactly once, because asking also moves the rules'
        // counters on.
        const auto fault = faults.onCall(service, method);
        seen += fault ? fault->name()[0] : '.';
    }
    return seen;
}

// The first row shows that a rule without "times" acts once. "after" skips that many matching
// calls: 2 leaves two dots and acts on the third. A "times" of -1 goes on without end, and 0 does
// not act at all. The last rows show that a named service must match as well, while a rule without
// one matches PrintService.
TEST(FaultInjectorTest, ActsOnTheCallsInsideEachRulesWindow) {
    const struct {
        const char* rule;
        const char* seen;
    } cases[] = {
        {R"({"method":"submitJobData","action":"result","code":4})", "r....."},
        {R"({"method":"submitJobData","action":"result","code":4,"times":2})", "rr...."},
        {R"({"method":"submitJobData","action":"close","after":2})", "..c..."},
        {R"({"method":"submitJobData","action":"garbage","after":3,"times":-1})", "...ggg"},
        {R"({"method":"submitJobData","action":"stall","seconds":1,"times":0})", "......"},
        {R"({"method":"*","action":"exception","after":1})", ".e...."},
        {R"({"method":"login","action":"exception"})", "......"},
        {R"({"service":"PrintService","method":"submitJobData","action":"noField"})", "n....."},
        {R"({"service":"DeviceService","method":"submitJobData","action":"noField"})", "......"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // A new injector for each row keeps counts and rules of one case out of the next.
        FaultInjector faults;
        faults.add(rule(c.rule));
        EXPECT_EQ(run(faults, "PrintService", "submitJobData", 6), c.seen);
    }
}

// The windows are calls 2 and 3 for "result", call 3 for "close" and call 4 for "oversize". Both
// of the first two cover call 3, and the rule added first wins. "close" still counts that call, so
// its window is spent and does not move to call 4.
TEST(FaultInjectorTest, LetsTheFirstRuleActWhereWindowsOverlapAndCountsForAll) {
    FaultInjector faults;
    faults.add(rule(R"({"method":"submitJobData","action":"result","code":30002,"after":1,"times":2})"));
    faults.add(rule(R"({"method":"submitJobData","action":"close","after":2})"));
    faults.add(rule(R"({"method":"submitJobData","action":"oversize","after":3})"));
    EXPECT_EQ(run(faults, "PrintService", "submitJobData", 5), ".rro.");
    // Calls to another method match none of the rules and pass untouched.
    EXPECT_EQ(run(faults, "UserService", "login", 2), "..");
}

// A rule that names a factory function counts and acts on that function's calls only.
TEST(FaultInjectorTest, ARuleForAFactoryFunctionCountsOnlyItsCalls) {
    FaultInjector faults;
    faults.add(rule(R"({"method":"factoryFunction","function":"factoryUpload","action":"jobID","after":1})"));
    faults.add(rule(
        R"({"method":"factoryFunction","function":"factoryInitPrintCount","action":"result","code":3})"));
    // The first upload falls under "after":1 and the second gives 'j'. Had the version calls been
    // counted too, the first upload would have been the second call and 'j' would come two places
    // earlier.
    std::string seen;
    for (const char* function : {"factoryGetVersion", "factoryUpload", "factoryGetVersion", "factoryUpload",
                                 "factoryInitPrintCount", "factoryUpload"}) {
        const auto fault = faults.onCall("FactoryService", "factoryFunction", function);
        seen += fault ? fault->name()[0] : '.';
    }
    EXPECT_EQ(seen, "...jr.");

    EXPECT_EQ(rule(R"({"method":"factoryFunction","action":"jobID","jobID":"other"})").fault.jobId,
              std::optional<std::string>("other"));
    // An empty job ID is kept as a value, distinct from a rule that leaves the field out, which
    // gives an empty optional below.
    EXPECT_EQ(rule(R"({"method":"factoryFunction","action":"jobID","jobID":""})").fault.jobId,
              std::optional<std::string>(""));
    EXPECT_FALSE(rule(R"({"method":"factoryFunction","action":"jobID"})").fault.jobId);
}

// A printer busy for a while: the window is the time since the rule first acted, however many
// calls come in it.
TEST(FaultInjectorTest, ARuleWithADurationActsUntilItsTimeIsUp) {
    FaultInjector faults;
    faults.add(rule(R"({"method":"submitJobData","action":"result","code":30002,"after":1,"during":0.3})"));
    // One call is skipped by "after", then the other 49 get the fault, although "times" is not
    // given. This holds as long as the fifty calls finish within the 0.3 seconds.
    EXPECT_EQ(run(faults, "PrintService", "submitJobData", 50), "." + std::string(49, 'r'));
    // 400 ms is past the 300 ms window. The calls that follow show that the rule does not open a
    // second one.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(run(faults, "PrintService", "submitJobData", 3), "...");
}

// The cases cover a wrong JSON type, missing or unknown fields, numbers given as text and values
// out of range. -2 is refused for "times" although -1 is accepted, and 4294967296 is one more than
// 32 unsigned bits can hold. "during" cannot be combined with "times", since each sets the
// window's end in its own way.
TEST(FaultInjectorTest, RefusesRulesItCannotCarryOut) {
    const char* const bad[] = {
        R"([])",
        R"({"action":"close"})",
        R"({"method":"login","action":"explode"})",
        R"({"method":"login","action":"result"})",
        R"({"method":"login","action":"result","code":"4"})",
        R"({"method":"login","action":"stall"})",
        R"({"method":"login","action":"stall","seconds":-1})",
        R"({"method":"login","action":"close","after":-1})",
        R"({"method":"login","action":"close","times":-2})",
        R"({"method":"login","action":"close","times":"x"})",
        R"({"method":"login","action":"close","during":0})",
        R"({"method":"login","action":"close","during":"1"})",
        R"({"method":"login","action":"close","during":1,"times":2})",
        R"({"method":"getDeviceInfo","action":"large"})",
        R"({"method":"getDeviceInfo","action":"large","bytes":-1})",
        R"({"method":"getDeviceInfo","action":"large","bytes":4294967296})",
        R"({"method":"factoryFunction","action":"jobID","jobID":7})",
        R"({"method":"login","action":"close","until":"/tmp/x"})",
        R"({"method":"login","action":"stall","seconds":1,"until":"x"})",
        R"({"method":"login","action":"stall","seconds":1,"until":7})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Json::Value value;
        // Each text must be well-formed JSON, so that the refusal below comes from the rule check
        // and not from the parser.
        ASSERT_TRUE(JsonText::parse(text, value));
        // The exception type is part of the check: one not derived from std::runtime_error fails
        // the test.
        EXPECT_THROW(FaultInjector::parseRule(value), std::runtime_error);
    }
}

} // namespace
