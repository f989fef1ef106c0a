// The synchronous client's receive loop and deadline against a scripted peer that writes
// hand-built messages on a raw loopback TCP connection.

#include "ServiceTestSupport.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TVirtualTransport.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {
namespace rpc {
namespace test {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;

constexpr int32_t kAnswer = 7;

model::RequestContext loginRequest() {
    model::RequestContext request;
    model::LoginArgs args;
    args.__set_account("defaultUser");
    args.__set_password("");
    request.__set_loginArgs(args);
    return request;
}

// Calls login on a fresh client and expects the call to fail as every failure does; ranOut: as a
// call that its deadline or a cut ended.
void expectCallFails(UserServerClient& client, bool ranOut = false) {
    model::ResponseContext response;
    try {
        client.login(response, loginRequest());
        FAIL() << "the call succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Timeout or IOError");
        EXPECT_EQ(dynamic_cast<const SyncServiceClient::RanOut*>(&e) != nullptr, ranOut);
    }
}

std::string bare(const std::string& name) {
    return name.substr(name.find(':') + 1);
}

// ---- messages that the receive loop passes over ----

struct PassOverCase {
    const char* what;
    // What the peer writes before the proper reply, given the call's sequence id.
    std::function<std::string(int32_t seqid)> before;
};

TEST(SyncServiceClient, PassesOverEveryMessageThatIsNotItsReply) {
    const TApplicationException otherFailure(TApplicationException::INTERNAL_ERROR, "not yours");
    const std::vector<PassOverCase> cases = {
        {"replies with an older and a newer sequence id",
         [](int32_t seqid) { return loginReply("login", seqid - 1, 1) + loginReply("login", seqid + 1, 2); }},
        {"another method's reply with the call's id",
         [](int32_t seqid) { return loginReply("logout", seqid, 3); }},
        {"a reply that keeps the multiplexed prefix",
         [](int32_t seqid) { return loginReply("UserService:login", seqid, 4); }},
        {"a reply whose name differs in letter case",
         [](int32_t seqid) { return loginReply("Login", seqid, 5); }},
        {"a call message with the call's id", [](int32_t seqid) { return callMessage("login", seqid); }},
        {"a oneway message with the call's id",
         [](int32_t seqid) {
             return message("login", apache::thrift::protocol::T_ONEWAY, seqid, [](TProtocol& out) {
                 out.writeStructBegin("args");
                 out.writeFieldStop();
                 out.writeStructEnd();
             });
         }},
        {"an exception reply with another id",
         [&otherFailure](int32_t seqid) { return exceptionReply("login", seqid + 1, otherFailure); }},
    };
    for (const PassOverCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ReceivedCall> calls;
        bool closedByClient = true;
        ScriptedPeer peer(1, [&](PeerConnection& connection, int) {
            calls.push_back(connection.readCall());
            const int32_t seqid = calls.back().seqid;
            connection.send(c.before(seqid) + loginReply("login", seqid, kAnswer));
            closedByClient = connection.endOfStream();
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        {
            UserServerClient client(connection.multiplexed("UserService"));
            std::vector<std::string> reports;
            client.setReportPassedOver([&reports](const std::string& what) { reports.push_back(what); });
            model::ResponseContext response;
            client.login(response, loginRequest());
            EXPECT_EQ(response.loginResponse.resultCode, kAnswer);
            EXPECT_TRUE(response.__isset.loginResponse);
            // What came first can only be an earlier call's: the link ends with the call, and says why.
            EXPECT_FALSE(connection.transport->isOpen());
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].rfind("the reply to login came after ", 0), 0u) << reports[0];
            EXPECT_NE(reports[0].find(" (sequence id "), std::string::npos) << reports[0];
            EXPECT_NE(reports[0].find("the link is closed after it"), std::string::npos) << reports[0];
        }
        EXPECT_TRUE(peer.finish().empty());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "UserService:login");
        EXPECT_EQ(calls[0].type, apache::thrift::protocol::T_CALL);
        EXPECT_TRUE(closedByClient);
    }
}

// A reply body with fields around `success` (nested ones among them) reads normally.
TEST(SyncServiceClient, ReadsTheResultBetweenUnknownFields) {
    ScriptedPeer peer(1, [](PeerConnection& connection, int) {
        const ReceivedCall call = connection.readCall();
        model::ResponseContext success;
        model::LoginResponse login;
        login.__set_resultCode(static_cast<model::ResultCode::type>(kAnswer));
        login.__set_token("session-token");
        success.__set_loginResponse(login);
        connection.send(
            message(bare(call.name), apache::thrift::protocol::T_REPLY, call.seqid, [&](TProtocol& out) {
                out.writeStructBegin("result");
                out.writeFieldBegin("before", apache::thrift::protocol::T_STRUCT, 7);
                success.write(&out);
                out.writeFieldEnd();
                out.writeFieldBegin("success", apache::thrift::protocol::T_STRUCT, 0);
                success.write(&out);
                out.writeFieldEnd();
                out.writeFieldBegin("after", apache::thrift::protocol::T_STRING, 3);
                out.writeString("ignored");
                out.writeFieldEnd();
                out.writeFieldStop();
                out.writeStructEnd();
            }));
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    UserServerClient client(connection.multiplexed("UserService"));
    model::ResponseContext response;
    client.login(response, loginRequest());
    EXPECT_EQ(response.loginResponse.resultCode, kAnswer);
    EXPECT_EQ(response.loginResponse.token, "session-token");
    connection.transport->close();
    EXPECT_TRUE(peer.finish().empty());
}

// A reply that carries `success` but not the method's field completes: the caller judges the envelope.
TEST(SyncServiceClient, LeavesTheCallersEnvelopeAsItWasWhereTheReplyIsSilent) {
    ScriptedPeer peer(1, [](PeerConnection& connection, int) {
        const ReceivedCall call = connection.readCall();
        connection.send(reply(bare(call.name), call.seqid, responseWithField(2, 0)));
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    UserServerClient client(connection.multiplexed("UserService"));
    model::ResponseContext response;
    response.loginResponse.token = "kept";
    client.login(response, loginRequest());
    EXPECT_FALSE(response.__isset.loginResponse);
    EXPECT_EQ(response.loginResponse.token, "kept");
    EXPECT_TRUE(response.__isset.logoutResponse);
    connection.transport->close();
    EXPECT_TRUE(peer.finish().empty());
}

// ---- failures ----

struct FailureCase {
    const char* what;
    // What the peer answers to the call, given its name and sequence id.
    std::function<std::string(const ReceivedCall& call)> answer;
    // The peer closes the connection after its answer instead of waiting for the client to.
    bool peerHangsUp = false;
};

// Every failure closes the transports and throws the one runtime error; the next call, once the
// creator has reopened the transport, carries the next sequence id and succeeds.
TEST(SyncServiceClient, FailsEveryBrokenCallTheSameWayAndGoesOnCountingAfterwards) {
    const std::vector<FailureCase> cases = {
        {"an exception reply with the call's id",
         [](const ReceivedCall& call) {
             return exceptionReply(bare(call.name), call.seqid,
                                   TApplicationException(TApplicationException::UNKNOWN_METHOD, "unknown"));
         }},
        {"an exception reply with the call's id under another name",
         [](const ReceivedCall& call) {
             return exceptionReply("logout", call.seqid,
                                   TApplicationException(TApplicationException::INTERNAL_ERROR, "failed"));
         }},
        {"a reply without result",
         [](const ReceivedCall& call) { return replyWithoutResult("login", call.seqid); }},
        {"a reply whose result field is not a structure",
         [](const ReceivedCall& call) {
             return message("login", apache::thrift::protocol::T_REPLY, call.seqid, [](TProtocol& out) {
                 out.writeStructBegin("result");
                 out.writeFieldBegin("success", apache::thrift::protocol::T_I32, 0);
                 out.writeI32(kAnswer);
                 out.writeFieldEnd();
                 out.writeFieldStop();
                 out.writeStructEnd();
             });
         }},
        {"a reply cut short by the peer",
         [](const ReceivedCall& call) {
             const std::string whole = loginReply("login", call.seqid, kAnswer);
             return whole.substr(0, whole.size() / 2);
         },
         true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ReceivedCall> calls;
        bool closedByClient = false;
        ScriptedPeer peer(2, [&](PeerConnection& connection, int index) {
            calls.push_back(connection.readCall());
            if (index == 0) {
                connection.send(c.answer(calls.back()));
                closedByClient = c.peerHangsUp || connection.endOfStream();
            } else {
                connection.send(loginReply("login", calls.back().seqid, kAnswer));
            }
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        UserServerClient client(connection.multiplexed("UserService"));
        expectCallFails(client);
        EXPECT_FALSE(connection.transport->isOpen());

        connection.transport->open();
        model::ResponseContext response;
        client.login(response, loginRequest());
        EXPECT_EQ(response.loginResponse.resultCode, kAnswer);
        connection.transport->close();

        EXPECT_TRUE(peer.finish().empty());
        EXPECT_TRUE(closedByClient);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_GT(calls[1].seqid, calls[0].seqid);
    }
}

TEST(SyncServiceClient, NumbersTheCallsOfAllItsMethodsWithOneCounter) {
    struct Sequence {
        const char* client;
        std::function<void(const std::shared_ptr<TProtocol>&)> calls;
        std::vector<std::string> names;
    };
    const model::RequestContext request;
    const std::vector<Sequence> sequences = {
        {"user",
         [&](const std::shared_ptr<TProtocol>& protocol) {
             UserServerClient client(protocol);
             model::ResponseContext response;
             client.login(response, request);
             client.logout(response, request);
             client.changePassword(response, request);
         },
         {"login", "logout", "changePassword"}},
        {"logger, through its log part as well",
         [&](const std::shared_ptr<TProtocol>& protocol) {
             LoggerServerClient client(protocol);
             model::ResponseContext response;
             client.getLoggerConfig(response, request);
             client.queryLog(response, request);
             client.setLoggerConfig(response, request);
         },
         {"getLoggerConfig", "queryLog", "setLoggerConfig"}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.client);
        std::vector<ReceivedCall> calls;
        ScriptedPeer peer(1, [&calls](PeerConnection& connection, int) {
            ReceivedCall call;
            while (connection.tryReadCall(call)) {
                calls.push_back(call);
                connection.send(reply(call.name, call.seqid, model::ResponseContext()));
            }
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        sequence.calls(connection.protocol);
        connection.transport->close();
        EXPECT_TRUE(peer.finish().empty());
        ASSERT_EQ(calls.size(), sequence.names.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].name, sequence.names[i]);
            if (i > 0) {
                EXPECT_GT(calls[i].seqid, calls[i - 1].seqid);
            }
        }
    }
}

// The count comes round from the highest id to 1, never to a value it gave out within the last
// 2^31 - 1 calls: a late reply to a call cannot be taken for a later call's answer.
TEST(SyncServiceClient, SequenceIdsComeRoundWithoutRepeating) {
    const struct {
        int32_t first;
        std::vector<int32_t> ids;
    } cases[] = {
        {0x7FFFFFFF - 2, {0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF, 1, 2, 3}},
        {0x7FFFFFFF, {0x7FFFFFFF, 1, 2, 3, 4, 5}},
        {1, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        SyncServiceClient::startSequenceAt(c.first);
        std::vector<int32_t> ids;
        ScriptedPeer peer(1, [&ids](PeerConnection& connection, int) {
            ReceivedCall call;
            while (connection.tryReadCall(call)) {
                ids.push_back(call.seqid);
                connection.send(loginReply("login", call.seqid, kAnswer));
            }
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        UserServerClient client(connection.protocol);
        for (size_t i = 0; i < c.ids.size(); ++i) {
            model::ResponseContext response;
            client.login(response, loginRequest());
            EXPECT_EQ(response.loginResponse.resultCode, kAnswer);
        }
        connection.transport->close();
        EXPECT_TRUE(peer.finish().empty());
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_THROW(SyncServiceClient::startSequenceAt(0), std::invalid_argument);
    SyncServiceClient::startSequenceAnew();
}

// ---- runs of a program one after another ----

constexpr const char* kRunPortVariable = "QV_SYNC_CLIENT_RUN_PORT";
enum RunOutcome { kAccepted = 0, kRefused = 1, kCallFailed = 2 };

// One run of a program: a fresh process that logs in once with a 1 s deadline. Runs only when the
// test below starts it.
TEST(SyncServiceClientRun, LogsInOnce) {
    const char* port = std::getenv(kRunPortVariable);
    if (port == nullptr) {
        GTEST_SKIP() << "started by LateReplyOfAnEarlierRunIsNotTheNextRunsAnswer";
    }
    int outcome = kCallFailed;
    try {
        const ClientConnection connection = connectTo(std::atoi(port), bufferedStack);
        UserServerClient client(connection.multiplexed("UserService"), 1);
        model::ResponseContext response;
        client.login(response, loginRequest());
        outcome = response.loginResponse.resultCode == 0 ? kAccepted : kRefused;
    } catch (const std::exception&) {
    }
    std::fflush(nullptr);
    std::_Exit(outcome);
}

int runOnce(int port, const char* test = "SyncServiceClientRun.LogsInOnce") {
    const std::string variable = std::string(kRunPortVariable) + "=" + std::to_string(port);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + test;
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The process's mapped memory now, in bytes (VmSize), or 0.
rlim_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

constexpr int kThreadRefused = 3;

// One run of a program that has no memory left for a thread's stack (a fresh process, so that no
// stack of an ended thread is kept for reuse): its login over a security transport, then the
// close of the link. Runs only when the test below starts it.
TEST(SyncServiceClientRun, CallsWithoutRoomForAThread) {
    const char* port = std::getenv(kRunPortVariable);
    if (port == nullptr) {
        GTEST_SKIP() << "started by ACallWhoseWorkerCannotStartSendsNothingOfIt";
    }
    int outcome = kCallFailed;
    try {
        const ClientConnection connection = connectTo(std::atoi(port), securedStack);
        UserServerClient client(connection.multiplexed("UserService"), 60);
        rlimit saved{};
        getrlimit(RLIMIT_AS, &saved);
        rlimit tight = saved;
        // Room for the call's own small allocations, none for a thread's stack.
        tight.rlim_cur = mappedBytes() + 1024 * 1024;
        setrlimit(RLIMIT_AS, &tight);
        try {
            model::ResponseContext response;
            client.login(response, loginRequest());
        } catch (const std::system_error&) {
            outcome = kThreadRefused;
        } catch (const std::exception&) {
        }
        setrlimit(RLIMIT_AS, &saved);
        connection.transport->close();
    } catch (const std::exception&) {
    }
    std::fflush(nullptr);
    std::_Exit(outcome);
}

// When the call's thread cannot be started, the call fails with the system's error and nothing of
// its request ever reaches the peer, not even with the close of the link.
TEST(SyncServiceClient, ACallWhoseWorkerCannotStartSendsNothingOfIt) {
#ifdef QV_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime does not survive an address-space limit";
#endif
    apache::thrift::transport::TServerSocket listener("127.0.0.1", 0);
    listener.listen();
    std::string received;
    std::thread peer([&listener, &received] {
        try {
            const std::shared_ptr<TTransport> connection = listener.accept();
            uint8_t buffer[4096];
            for (uint32_t n = connection->read(buffer, sizeof buffer); n > 0;
                 n = connection->read(buffer, sizeof buffer)) {
                received.append(reinterpret_cast<const char*>(buffer), n);
            }
        } catch (const std::exception&) {
            // The end of the stream.
        }
    });
    const int outcome = runOnce(listener.getPort(), "SyncServiceClientRun.CallsWithoutRoomForAThread");
    peer.join();
    EXPECT_EQ(outcome, kThreadRefused);
    EXPECT_EQ(received.size(), 0U);
}

// A printer with one pipe for all its clients, as a USB printer has: the first run's login is
// answered only after that run has given up and ended; the next run's login, with a password the
// printer refuses, finds that late acceptance on the pipe before its own answer.
TEST(SyncServiceClient, LateReplyOfAnEarlierRunIsNotTheNextRunsAnswer) {
    int32_t firstRunCall = 0;
    ScriptedPeer peer(2, [&firstRunCall](PeerConnection& connection, int index) {
        const ReceivedCall call = connection.readCall();
        if (index == 0) {
            firstRunCall = call.seqid;
            connection.endOfStream();
            return;
        }
        connection.send(loginReply("login", firstRunCall, 0) + loginReply("login", call.seqid, 1));
        connection.endOfStream();
    });
    EXPECT_EQ(runOnce(peer.port()), kCallFailed);
    EXPECT_EQ(runOnce(peer.port()), kRefused);
    EXPECT_TRUE(peer.finish().empty());
}

// ---- the deadline ----

// The factory client takes its deadline from its creator. A peer that takes the call and stays
// silent holds the call no longer than that: the link is shut down at the deadline and the
// caller's envelope stays as it was.
TEST(SyncServiceClient, EndsTheCallAtItsDeadlineWhileThePeerStaysSilent) {
    bool closedByClient = false;
    ScriptedPeer peer(1, [&closedByClient](PeerConnection& connection, int) {
        connection.readCall();
        closedByClient = connection.endOfStream();
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    FactoryServerClient client(connection.multiplexed("FactoryService"), 1);
    model::ResponseContext response;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.factoryFunction(response, model::RequestContext()), SyncServiceClient::RanOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(response.__isset.factoryFunctionResponse);
    EXPECT_FALSE(connection.transport->isOpen());
    EXPECT_TRUE(peer.finish().empty());
    EXPECT_TRUE(closedByClient);
}

// A call whose caller gives it up (the user cancelled the job) ends at once, as at its deadline,
// once its request has gone out: the peer has the whole call, and the link is shut.
TEST(SyncServiceClient, EndsTheCallWhenItsCallerGivesItUp) {
    bool wholeCall = false;
    ScriptedPeer peer(1, [&wholeCall](PeerConnection& connection, int) {
        wholeCall = !connection.readCall().name.empty();
        connection.endOfStream();
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    FactoryServerClient client(connection.multiplexed("FactoryService"), 60);
    const auto start = std::chrono::steady_clock::now();
    client.setAbandonWhen(
        [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
    model::ResponseContext response;
    EXPECT_THROW(client.factoryFunction(response, model::RequestContext()), SyncServiceClient::RanOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(response.__isset.factoryFunctionResponse);
    EXPECT_FALSE(connection.transport->isOpen());
    EXPECT_TRUE(peer.finish().empty());
    EXPECT_TRUE(wholeCall);
}

// A reply that is complete only after the deadline is not taken, whenever its bytes come.
TEST(SyncServiceClient, FailsAReplyThatCompletesAfterTheDeadline) {
    ScriptedPeer peer(1, [](PeerConnection& connection, int) {
        const ReceivedCall call = connection.readCall();
        model::ResponseContext success;
        model::FactoryFunctionResponse factory;
        factory.__set_resultCode(static_cast<model::ResultCode::type>(kAnswer));
        success.__set_factoryFunctionResponse(factory);
        const std::string whole = reply(bare(call.name), call.seqid, success);
        connection.send(whole.substr(0, whole.size() - 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        try {
            connection.send(whole.substr(whole.size() - 1));
        } catch (const std::exception&) {
            // The client has shut the link down already.
        }
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    FactoryServerClient client(connection.multiplexed("FactoryService"), 1);
    model::ResponseContext response;
    EXPECT_THROW(client.factoryFunction(response, model::RequestContext()), std::runtime_error);
    EXPECT_FALSE(response.__isset.factoryFunctionResponse);
    EXPECT_FALSE(connection.transport->isOpen());
    EXPECT_TRUE(peer.finish().empty());
}

TEST(SyncServiceClient, RefusesACallWithoutTimeLeftBeforeSendingIt) {
    for (const int32_t timeout : {0, -1}) {
        SCOPED_TRACE(timeout);
        bool closedWithoutCall = false;
        ScriptedPeer peer(1, [&closedWithoutCall](PeerConnection& connection, int) {
            closedWithoutCall = connection.endOfStream();
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        UserServerClient client(connection.multiplexed("UserService"), timeout);
        expectCallFails(client);
        EXPECT_FALSE(connection.transport->isOpen());
        EXPECT_TRUE(peer.finish().empty());
        EXPECT_TRUE(closedWithoutCall);
    }
}

// ---- the cut ----

// Another thread cuts the calls of a scope: the one under way ends at once, as at its deadline,
// and the next one of the scope is never sent.
TEST(SyncServiceClient, ACutEndsTheCallUnderWayAndSendsNoFurtherOne) {
    int callsRead = 0;
    bool closedWithoutSecondCall = false;
    ScriptedPeer peer(2, [&](PeerConnection& connection, int index) {
        if (index == 0) {
            connection.readCall();
            ++callsRead;
            connection.endOfStream();
            return;
        }
        closedWithoutSecondCall = connection.endOfStream();
    });
    const auto cut = std::make_shared<CallCut>();
    const CallCut::Scope scope(cut);
    std::thread cutter([cut] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cut->cut();
    });
    const auto start = std::chrono::steady_clock::now();
    {
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        FactoryServerClient client(connection.multiplexed("FactoryService"), 60);
        model::ResponseContext response;
        EXPECT_THROW(client.factoryFunction(response, model::RequestContext()), std::runtime_error);
        EXPECT_FALSE(connection.transport->isOpen());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    cutter.join();
    {
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        UserServerClient client(connection.multiplexed("UserService"), 60);
        expectCallFails(client);
    }
    EXPECT_TRUE(peer.finish().empty());
    EXPECT_EQ(callsRead, 1);
    EXPECT_TRUE(closedWithoutSecondCall);
}

// Calls cut 0-3 ms after they start while their replies come 0-3 ms after the request, each on a
// fresh client and link that its caller destroys as soon as the call returns: the cut meets calls
// before they are sent, under way, and just as they end. Whatever the cutting thread still holds
// then must own nothing of the call's link, or the link would end on that thread, which the thread
// checker reports (the cut of a call that had ended meanwhile freed its transports).
TEST(SyncServiceClient, ACutNeverEndsTheLinkOfACallThatEndsMeanwhile) {
    constexpr int kCalls = 1000;
    std::mt19937 replyDelays(1);
    ScriptedPeer peer(kCalls, [&replyDelays](PeerConnection& connection, int) {
        try {
            ReceivedCall call;
            if (connection.tryReadCall(call)) {
                std::this_thread::sleep_for(std::chrono::microseconds(replyDelays() % 3000));
                connection.send(loginReply("login", call.seqid, kAnswer));
            }
            connection.endOfStream();
        } catch (const apache::thrift::transport::TTransportException&) {
            // The cut shut the link first.
        }
    });
    std::mt19937 cutDelays(2);
    int answered = 0;
    for (int index = 0; index < kCalls; ++index) {
        const auto cut = std::make_shared<CallCut>();
        const auto cutAt = std::chrono::steady_clock::now() + std::chrono::microseconds(cutDelays() % 3000);
        std::thread cutter([cut, cutAt] {
            std::this_thread::sleep_until(cutAt);
            cut->cut();
        });
        {
            const CallCut::Scope scope(cut);
            auto connection = std::make_unique<ClientConnection>(connectTo(peer.port(), bufferedStack));
            auto client = std::make_unique<UserServerClient>(connection->multiplexed("UserService"), 60);
            model::ResponseContext response;
            try {
                client->login(response, loginRequest());
                EXPECT_EQ(response.loginResponse.resultCode, kAnswer);
                ++answered;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Timeout or IOError");
            }
            // Gone before the cut's wake has returned, when the call ended while it ran.
            client.reset();
            connection.reset();
        }
        cutter.join();
    }
    EXPECT_TRUE(peer.finish().empty());
    std::printf("%d of %d calls answered before their cut\n", answered, kCalls);
}

// ---- closing ----

// A transport over another that records when it is closed, and may fail to close.
class ObservedTransport : public apache::thrift::transport::TVirtualTransport<ObservedTransport> {
public:
    ObservedTransport(std::shared_ptr<TTransport> inner, std::string name, std::vector<std::string>& closes,
                      bool failToClose)
        : inner_(std::move(inner)), name_(std::move(name)), closes_(closes), failToClose_(failToClose) {}

    bool isOpen() const override { return inner_->isOpen(); }
    void open() override { inner_->open(); }
    void close() override {
        closes_.push_back(name_);
        inner_->close();
        if (failToClose_) {
            throw apache::thrift::transport::TTransportException("close failed");
        }
    }
    uint32_t read(uint8_t* buf, uint32_t len) { return inner_->read(buf, len); }
    uint32_t readEnd() override { return inner_->readEnd(); }
    void write(const uint8_t* buf, uint32_t len) { inner_->write(buf, len); }
    uint32_t writeEnd() override { return inner_->writeEnd(); }
    void flush() override { inner_->flush(); }

private:
    std::shared_ptr<TTransport> inner_;
    std::string name_;
    std::vector<std::string>& closes_;
    bool failToClose_;
};

TEST(SyncServiceClient, ClosesTheInputThenTheOutputTransportWhateverTheClosesThrow) {
    for (const bool failToClose : {false, true}) {
        SCOPED_TRACE(failToClose ? "closing throws" : "closing succeeds");
        ScriptedPeer peer(1, [](PeerConnection& connection, int) {
            const ReceivedCall call = connection.readCall();
            connection.send(replyWithoutResult(call.name, call.seqid));
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        std::vector<std::string> closes;
        auto input = std::make_shared<TBinaryProtocol>(
            std::make_shared<ObservedTransport>(connection.transport, "input", closes, failToClose));
        auto output = std::make_shared<TBinaryProtocol>(
            std::make_shared<ObservedTransport>(connection.transport, "output", closes, failToClose));
        UserServerClient client(input, output);
        EXPECT_EQ(client.getInputProtocol(), input);
        EXPECT_EQ(client.getOutputProtocol(), output);
        expectCallFails(client);
        EXPECT_EQ(closes, (std::vector<std::string>{"input", "output"}));
        EXPECT_FALSE(connection.transport->isOpen());
        EXPECT_TRUE(peer.finish().empty());
    }
}

} // namespace
} // namespace test
} // namespace rpc
} // namespace qv
