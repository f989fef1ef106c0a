// Each fault that printer-sim injects on demand, seen from the system's own clients and, where
// the wire matters, from Thrift's plain generated client. Address 127.0.0.24 to 127.0.0.27.

#include "PrinterLink.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;
using qv::rpc::PrintServerClient;
using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

// Runs simulator processes with fault rules and checks three things: what a client receives, what
// the call log records and which job data is stored. A rule enters through fault() or a scenario
// file, the calls go out through PrinterLink, and the results are read back from the same
// SimulatorProcess. Printing tests use Session, because the print port takes a key that is fetched
// on the command port after login. In a rule, "after" lets that many calls of the method pass, and
// "times" limits how many are then hit, with -1 for no end. Tests connect to printer.address(),
// which can differ from the address requested.
const char* const kAddress = "127.0.0.24";

// Builds the two command line arguments for one rule. The JSON goes through unchanged, so a caller
// that splices in a number or a path must keep it well formed.
std::vector<std::string> fault(const std::string& json) {
    return {"--fault", json};
}

// A logged-in session with a print client on the print port.
struct Session {
    // The order is fixed: login fills the token, the token obtains the print key, and the print
    // link is opened with that key. The checks are EXPECT because a constructor cannot use the
    // ASSERT macros, so after a failed login the remaining steps still run with whatever token and
    // key they have.
    explicit Session(const std::string& address) : command(address, 9202, PrinterLink::builtinKey()) {
        EXPECT_EQ(calls::login(*command.user(), "defaultUser", "", token), 0);
        EXPECT_EQ(calls::printKey(*command.security(), token, printKey), 0);
        print = std::make_unique<PrinterLink>(address, 9201, printKey);
        printClient = print->client<PrintServerClient>("");
    }
    // Declared ahead of the print members, so it is built first and destroyed last; the
    // constructor body needs it to log in and fetch the key.
    PrinterLink command;
    std::string token;
    PrinterLink::Key printKey{};
    std::unique_ptr<PrinterLink> print;
    std::shared_ptr<PrintServerClient> printClient;
};

// Asks for the status with an empty token, so it needs no login of its own. It returns the result
// code and hands the alert codes back through errors.
int32_t printerStatus(qv::rpc::DeviceServerClient& client, std::vector<int32_t>& errors) {
    qv::rpc::model::GetPrinterStatusArgs args;
    args.__set_token("");
    RequestContext request;
    request.__set_getPrinterStatusArgs(args);
    ResponseContext response;
    client.getPrinterStatus(response, request);
    // Replaces the previous content, so a caller can pass the same vector in a loop without codes
    // piling up from earlier calls.
    errors.assign(response.getPrinterStatusResponse.printerErrorCode.begin(),
                  response.getPrinterStatusResponse.printerErrorCode.end());
    return response.getPrinterStatusResponse.resultCode;
}

TEST(FaultOnDemandTest, AnswersOutOfServiceToTheFirstPrintRequestsWhileShowingItsAlerts) {
    // The scenario file form: state and faults together.
    TemporaryFolder folder;
    const std::string scenario = folder.path() + "/queue.json";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the simulator starts and reads it.
    std::ofstream(scenario) << R"({
        "state": {"printerStatus": 3, "printerErrors": [2, 32]},
        "faults": [{"method": "requestPrint", "action": "result", "code": 4, "times": 2}]
    })";
    SimulatorProcess printer(kAddress, {"--scenario", scenario});
    ASSERT_TRUE(printer.running());
    Session session(printer.address());

    std::string jobId;
    std::vector<int32_t> errors;
    // The rule has "times" 2, so attempts 0 and 1 get code 4 and the third request below gets 0.
    // The status calls in between go to another method and do not use up the count.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(calls::requestPrint(*session.printClient, session.token, jobId), 4);
        EXPECT_EQ(printerStatus(*session.command.device(), errors), 0);
        EXPECT_EQ(errors, (std::vector<int32_t>{2, 32}));
    }
    ASSERT_EQ(calls::requestPrint(*session.printClient, session.token, jobId), 0);
    EXPECT_EQ(jobId, "1") << "a refused request opens no job";

    const auto requests = printer.calls("requestPrint");
    // Must be an ASSERT, because the lines below index entries 0 to 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["fault"].asString(), "result");
    EXPECT_EQ(requests[1]["resultCode"].asInt(), 4);
    // The log entry has a fault member just for a call that a rule has hit, so its absence shows
    // that the third request was handled normally.
    EXPECT_FALSE(requests[2].isMember("fault"));
}

TEST(FaultOnDemandTest, TakesKeepAliveBlocksWhileBusyAndStoresOnlyTheAcceptedData) {
    SimulatorProcess printer(
        kAddress, fault(R"({"method":"submitJobData","action":"result","code":30002,"after":1,"times":2})"));
    ASSERT_TRUE(printer.running());
    Session session(printer.address());
    std::string jobId;
    ASSERT_EQ(calls::requestPrint(*session.printClient, session.token, jobId), 0);

    // As the print filter does: the refused block waits behind empty blocks at the same index.
    auto& client = *session.printClient;
    // With "after" 1 and "times" 2, the first submit passes, the second and third get 30002, and
    // the fourth and fifth are accepted. The accepted empty block uses up index 1, which is why
    // the data refused there goes out again at index 2.
    EXPECT_EQ(calls::submit(client, session.token, jobId, 0, "first"), 0);
    EXPECT_EQ(calls::submit(client, session.token, jobId, 1, "second"), 30002);
    EXPECT_EQ(calls::submit(client, session.token, jobId, 1, ""), 30002);
    EXPECT_EQ(calls::submit(client, session.token, jobId, 1, ""), 0);
    EXPECT_EQ(calls::submit(client, session.token, jobId, 2, "second"), 0);
    EXPECT_EQ(calls::finish(client, session.token, jobId, "<job/>"), 0);

    EXPECT_EQ(printer.readOutputFile("job-" + jobId + ".prn"), "firstsecond");
    const Json::Value record = printer.jobRecord(jobId);
    // Accepted blocks are index 0 with data, index 1 empty and index 2 with data: three blocks,
    // two of them holding data. The two refused submits count in neither figure.
    EXPECT_EQ(record["blocks"].asInt(), 3);
    EXPECT_EQ(record["dataBlocks"].asInt(), 2);
    EXPECT_EQ(record["state"].asString(), "completed");
}

TEST(FaultOnDemandTest, CancelsTheJobFromThePrinterSideAfterTheGivenBlock) {
    SimulatorProcess printer(
        kAddress, fault(R"({"method":"submitJobData","action":"result","code":30001,"after":2,"times":-1})"));
    ASSERT_TRUE(printer.running());
    Session session(printer.address());
    std::string jobId;
    ASSERT_EQ(calls::requestPrint(*session.printClient, session.token, jobId), 0);
    EXPECT_EQ(calls::submit(*session.printClient, session.token, jobId, 0, "aa"), 0);
    EXPECT_EQ(calls::submit(*session.printClient, session.token, jobId, 1, "bb"), 0);
    // Two blocks pass because "after" is 2. With "times" -1 the refusal does not wear off, so a
    // client that tries the same block again gets the same answer.
    EXPECT_EQ(calls::submit(*session.printClient, session.token, jobId, 2, "cc"), 30001);
    EXPECT_EQ(calls::submit(*session.printClient, session.token, jobId, 2, "cc"), 30001);

    // The blocks accepted before the cancel stay in the output file, while "cc", sent twice,
    // leaves nothing there.
    EXPECT_EQ(printer.readOutputFile("job-" + jobId + ".prn"), "aabb");
    const Json::Value record = printer.jobRecord(jobId);
    EXPECT_EQ(record["state"].asString(), "cancelled");
    EXPECT_EQ(record["cancelledBy"].asString(), "printer");
}

TEST(FaultOnDemandTest, ClosesTheConnectionAfterTheGivenBlockAndServesTheNextOne) {
    SimulatorProcess printer(kAddress, fault(R"({"method":"submitJobData","action":"close","after":1})"));
    ASSERT_TRUE(printer.running());
    std::string jobId;
    std::string token;
    PrinterLink::Key printKey{};
    {
        // The inner scope drops both connections of this session before the job is taken up again.
        // The token and the print key are copied out first, since they are what a later connection
        // needs to continue.
        Session session(printer.address());
        ASSERT_EQ(calls::requestPrint(*session.printClient, session.token, jobId), 0);
        EXPECT_EQ(calls::submit(*session.printClient, session.token, jobId, 0, "aa"), 0);
        // The rule gives no "times" and hits one submit: this one is cut off, while the submits
        // further down get ordinary answers.
        EXPECT_THROW(calls::submit(*session.printClient, session.token, jobId, 1, "bb"), std::runtime_error);
        token = session.token;
        printKey = session.printKey;
    }
    // The printer itself goes on: a new connection of the same login session continues the job,
    // which no other session may touch.
    Session other(printer.address());
    // A fresh login has its own token, and the job belongs to the session that opened it, so this
    // block is refused even though its index is the one the printer expects next.
    EXPECT_EQ(calls::submit(*other.printClient, other.token, jobId, 1, "bb"),
              qv::rpc::model::ResultCode::CODE_ACCESSDINIED);
    PrinterLink again(printer.address(), 9201, printKey);
    EXPECT_EQ(calls::submit(*again.client<PrintServerClient>(""), token, jobId, 1, "bb"), 0);
    // "bb" was sent three times but is stored once, which shows that neither the cut-off call nor
    // the refused one wrote data.
    EXPECT_EQ(printer.readOutputFile("job-" + jobId + ".prn"), "aabb");
    EXPECT_EQ(printer.calls("submitJobData")[1]["fault"].asString(), "close");
    // No reply was made for the closed call, so its log entry carries no result code, not even 0.
    EXPECT_TRUE(printer.calls("submitJobData")[1]["resultCode"].isNull());
}

// A text field of megabytes, sent as one ordinary frame: every filler byte arrives, the reply's
// other fields after it, and the connection goes on with the next call.
TEST(FaultOnDemandTest, AnswersATextFieldOfTheSizeAsked) {
    // This is 3145733 bytes. The extra 5 keep the text from ending on a multiple of 16 or of a
    // larger power of two, so a reply that lost or rounded its tail would fail the comparison.
    const int64_t size = 3 * 1024 * 1024 + 5;
    SimulatorProcess printer(kAddress,
                             fault(R"({"method":"getDeviceInfo","action":"large","times":-1,"bytes":)" +
                                   std::to_string(size) + "}"));
    ASSERT_TRUE(printer.running());
    PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
    std::string token;
    ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", token), 0);
    // Two calls on one connection: if the first large reply left bytes unread, the second would be
    // read out of step. The logout after the loop checks the same for the second reply.
    for (int call = 0; call < 2; ++call) {
        RequestContext request;
        qv::rpc::model::GetDeviceInfoArgs args;
        args.__set_token(token);
        args.__set_reqList(R"(["model","tonerGroup"])");
        request.__set_getDeviceInfoArgs(args);
        ResponseContext response;
        link.device()->getDeviceInfo(response, request);
        EXPECT_EQ(response.getDeviceInfoResponse.resultCode, 0);
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of three
        // megabytes.
        EXPECT_TRUE(response.getDeviceInfoResponse.deviceInfo == std::string(size, 'x'));
    }
    EXPECT_EQ(calls::logout(*link.user(), token), 0);
    EXPECT_EQ(printer.calls("getDeviceInfo")[0]["fault"].asString(), "large");
}

TEST(FaultOnDemandTest, StallsBeforeReplying) {
    SimulatorProcess printer(
        kAddress, fault(R"({"method":"getSecuritySettings","action":"stall","seconds":0.2,"times":1})"));
    ASSERT_TRUE(printer.running());
    // Any other address: the first printer holds kAddress, so the second starts on a free one.
    SimulatorProcess silent(
        kAddress, fault(R"({"method":"getSecuritySettings","action":"stall","seconds":30,"times":1})"));
    ASSERT_TRUE(silent.running());

    // A stall shorter than the client's patience only delays the answer.
    {
        PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
        std::string token;
        ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", token), 0);
        PrinterLink::Key key{};
        EXPECT_EQ(calls::printKey(*link.security(), token, key), 0);
    }
    // A longer one ends at the client's receive time-out.
    {
        // The limit of 300 is far below the stall of 30 seconds, so the client gives up first. The
        // login is not covered by the rule and has to finish within the same limit.
        PrinterLink link(silent.address(), 9202, PrinterLink::builtinKey(), 300);
        std::string token;
        ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", token), 0);
        PrinterLink::Key key{};
        EXPECT_THROW(calls::printKey(*link.security(), token, key), std::runtime_error);
    }
    EXPECT_EQ(printer.calls("getSecuritySettings")[0]["fault"].asString(), "stall");
    // The result code is 0 although a fault is logged: a stall delays the call but does not
    // replace its work or its answer.
    EXPECT_EQ(printer.calls("getSecuritySettings")[0]["resultCode"].asInt(), 0);
    // Stopping ends the stall at once.
    EXPECT_EQ(silent.stop(), 0);
}

// A stall with "until" holds the call until the test makes the file, then works and replies.
TEST(FaultOnDemandTest, AStallHeldUntilAFileIsMadeEndsThen) {
    const TemporaryFolder folder;
    // This is just a path at first. The file must not exist before the releaser makes it, or the
    // stall would end at once.
    const std::string file = folder.file("release");
    SimulatorProcess held(kAddress, fault(R"({"method":"getSecuritySettings","action":"stall","seconds":60,)"
                                          R"("times":1,"until":")" +
                                          file + R"("})"));
    ASSERT_TRUE(held.running());
    PrinterLink link(held.address(), 9202, PrinterLink::builtinKey());
    std::string token;
    ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", token), 0);
    // Has to run beside the test, since the printKey call below blocks until the file appears. The
    // thread holds references to locals, so it must be joined before they go out of scope.
    std::thread releaser([&held, &file] {
        // Released once the printer says it holds the call.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wait is bounded at 30 seconds, less than the stall of 60. If the message is not
        // seen, the file is made anyway and the blocked call can still end.
        while (held.standardError().find("stalling") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(held.calls("getSecuritySettings").empty()) << "answered before it was released";
        std::ofstream(file).put('\n');
    });
    PrinterLink::Key key{};
    // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined, which
    // terminates the whole test program.
    EXPECT_EQ(calls::printKey(*link.security(), token, key), 0);
    releaser.join();
    EXPECT_EQ(held.calls("getSecuritySettings").size(), 1u);
}

// A stall of any length holds the call, with or without a file to end it: the client's receive
// time-out ends it, and the printer has answered nothing when it stops.
TEST(FaultOnDemandTest, AStallOfAnyLengthHoldsTheCall) {
    const TemporaryFolder folder;
    const std::string never = folder.file("never-made");
    // 1e19 is above the largest 64-bit signed integer, about 9.2e18, and the second value is the
    // largest finite double. A stall that squeezed such a number into an integer clock could wrap
    // round and end at once. The third rule takes the path that also watches for a file.
    for (const std::string& rule :
         {std::string(R"({"method":"getSecuritySettings","action":"stall","seconds":1e19})"),
          std::string(
              R"({"method":"getSecuritySettings","action":"stall","seconds":1.7976931348623157e308})"),
          R"({"method":"getSecuritySettings","action":"stall","seconds":1e19,"until":")" + never + R"("})"}) {
        SCOPED_TRACE(rule);
        SimulatorProcess held(kAddress, fault(rule));
        ASSERT_TRUE(held.running());
        {
            PrinterLink link(held.address(), 9202, PrinterLink::builtinKey(), 300);
            std::string token;
            ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", token), 0);
            PrinterLink::Key key{};
            EXPECT_THROW(calls::printKey(*link.security(), token, key), std::runtime_error);
        }
        // A call is logged when it is answered, so an empty list shows that the stall was still
        // holding when the client had already given up.
        EXPECT_TRUE(held.calls("getSecuritySettings").empty()) << "answered a stall of any length";
        EXPECT_EQ(held.stop(), 0);
    }
}

// What a client sees of the faults that replace a reply on the wire.
struct WireCase {
    // Must equal the rule's action, because the test compares it with the fault name in the call
    // log as well as using it as the trace label.
    const char* name;
    const char* fault;
    std::function<void(qv::rpc::gen::UserServerClient&)> expectation;
};

// Makes one logout call and drops the response, for the cases where the call should throw. The
// token belongs to no session, which does not matter because the fault replaces the reply.
void logout(qv::rpc::gen::UserServerClient& client) {
    RequestContext request;
    qv::rpc::model::LogoutArgs args;
    args.__set_token("none");
    request.__set_logoutArgs(args);
    ResponseContext response;
    client.logout(response, request);
}

TEST(FaultOnDemandTest, ReplacesTheReplyOnTheWireAsAsked) {
    const WireCase cases[] = {
        {"garbage", R"({"method":"logout","action":"garbage"})",
         [](qv::rpc::gen::UserServerClient& client) {
             // Random bytes nearly always fail the padding check (CORRUPTED_DATA); about one frame
             // in 256 decrypts with valid padding and then fails as a message instead.
             try {
                 logout(client);
                 ADD_FAILURE() << "a garbage frame was read as a reply";
             } catch (const TTransportException& e) {
                 if (e.getType() != TTransportException::CORRUPTED_DATA) {
                     EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE) << e.what();
                 }
             } catch (const TProtocolException&) {
             }
         }},
        {"oversize", R"({"method":"logout","action":"oversize"})",
         [](qv::rpc::gen::UserServerClient& client) {
             try {
                 logout(client);
                 ADD_FAILURE() << "an oversized frame was read as a reply";
             } catch (const TTransportException& e) {
                 EXPECT_STREQ(e.what(), "Received an oversized frame");
             }
         }},
        {"close", R"({"method":"logout","action":"close"})",
         [](qv::rpc::gen::UserServerClient& client) {
             try {
                 logout(client);
                 ADD_FAILURE() << "a closed connection gave a reply";
             } catch (const TTransportException& e) {
                 // The plain client reports the closed connection as end of file, whereas the
                 // garbage case above expects a decrypting error first.
                 EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE) << e.what();
             }
         }},
        {"exception", R"({"method":"logout","action":"exception"})",
         [](qv::rpc::gen::UserServerClient& client) {
             try {
                 logout(client);
                 ADD_FAILURE() << "no exception reply";
             } catch (const TApplicationException& e) {
                 EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN);
                 // The printer puts the method name into the message, and the client gets it as a
                 // regular Thrift exception reply rather than as a transport failure.
                 EXPECT_STREQ(e.what(), "injected failure of logout");
             }
         }},
        {"noField", R"({"method":"logout","action":"noField"})",
         [](qv::rpc::gen::UserServerClient& client) {
             RequestContext request;
             request.__set_logoutArgs(qv::rpc::model::LogoutArgs());
             ResponseContext response;
             client.logout(response, request);
             // The reply itself is well formed and the call returns normally. The missing field
             // can be told just by its isset flag, since the struct member exists either way.
             EXPECT_FALSE(response.__isset.logoutResponse);
         }},
        {"result", R"({"method":"logout","action":"result","code":10007})",
         [](qv::rpc::gen::UserServerClient& client) {
             RequestContext request;
             request.__set_logoutArgs(qv::rpc::model::LogoutArgs());
             ResponseContext response;
             client.logout(response, request);
             EXPECT_EQ(response.logoutResponse.resultCode, 10007);
         }},
    };
    for (const WireCase& wire : cases) {
        SCOPED_TRACE(wire.name);
        // A new process for each case gives an empty log and an unused fault, so the count of
        // exactly one logout below holds.
        SimulatorProcess printer("127.0.0.26", fault(wire.fault));
        ASSERT_TRUE(printer.running());
        PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
        wire.expectation(*link.plainClient<qv::rpc::gen::UserServerClient>("UserService"));
        const auto logged = printer.calls("logout");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["fault"].asString(), wire.name);
        // The system's client turns every failure into its one runtime error, and the printer
        // answers the next call normally.
        PrinterLink next(printer.address(), 9202, PrinterLink::builtinKey());
        std::string token;
        EXPECT_EQ(calls::login(*next.user(), "defaultUser", "", token), 0);
        EXPECT_EQ(printer.stop(), 0);
    }
}

TEST(FaultOnDemandTest, SystemClientReportsEveryBrokenReplyAsTimeoutOrIOError) {
    // These actions leave no usable response, unlike "result", which arrives as a normal reply
    // with a code. Login is the method hit, so the failure comes on the first call and no session
    // is needed.
    for (const char* action : {"garbage", "oversize", "close", "exception"}) {
        SCOPED_TRACE(action);
        SimulatorProcess printer("127.0.0.27",
                                 fault(std::string(R"({"method":"login","action":")") + action + "\"}"));
        ASSERT_TRUE(printer.running());
        PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
        std::string token;
        try {
            calls::login(*link.user(), "defaultUser", "", token);
            ADD_FAILURE() << "the call succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Timeout or IOError");
        }
    }
}

} // namespace
