// The concurrent clients against a scripted peer: several threads over one connection, replies
// in any order, foreign messages under a call's own sequence id.

#include "ServiceTestSupport.h"

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace rpc {
namespace test {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::async::TConcurrentClientSyncInfo;

// The two codes differ from each other and from the 3 used further down, so a reply handed to the
// wrong caller shows up in the compared result code.
constexpr int32_t kLoginAnswer = 11;
constexpr int32_t kLogoutAnswer = 22;

// Cuts the multiplexed service prefix: "UserService:login" has its colon at 11, so the name starts
// at 12 and "login" is left. Without a colon, npos + 1 wraps to 0 and the whole name is returned.
std::string bare(const std::string& name) {
    return name.substr(name.find(':') + 1);
}

// The answer to a user service call: the field of its method with a result code of its own.
std::string answerTo(const ReceivedCall& call) {
    const std::string method = bare(call.name);
    // Only login and logout are called in these tests, so every name but login is answered as a
    // logout, in response field 2.
    if (method == "login") {
        return reply(method, call.seqid, responseWithField(1, kLoginAnswer));
    }
    return reply(method, call.seqid, responseWithField(2, kLogoutAnswer));
}

// The peer reads both calls before it answers either, so both threads are waiting on the one
// connection when the replies arrive.
TEST(ConcurrentServiceClient, GivesEachThreadItsOwnReplyWhenTheServerAnswersInReverseOrder) {
    // The sync info, not the client object, is what has to match replies to callers, so one client
    // shared by both threads and two clients with the same sync info must behave alike.
    for (const bool sharedClient : {true, false}) {
        SCOPED_TRACE(sharedClient ? "one client object" : "two client objects on one sync info");
        std::vector<ReceivedCall> calls;
        ScriptedPeer peer(1, [&calls](PeerConnection& connection, int) {
            calls.push_back(connection.readCall());
            calls.push_back(connection.readCall());
            // calls[0] is whichever thread's call arrived first, which may differ from run to run.
            // Both replies go out in one send with the later call's first, so the thread that
            // reads first can meet the other thread's reply and has to hand it over.
            connection.send(answerTo(calls[1]) + answerTo(calls[0]));
        });
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        const auto protocol = connection.multiplexed("UserService");
        // One protocol and one sync info belong together: the sync info hands out the sequence ids
        // and lets one thread at a time write or read. Two of them over one connection would give
        // out the same ids.
        const auto sync = std::make_shared<TConcurrentClientSyncInfo>();
        auto first = std::make_shared<UserServerConcurrentClient>(protocol, sync);
        auto second = sharedClient ? first : std::make_shared<UserServerConcurrentClient>(protocol, sync);

        model::ResponseContext loginResponse;
        model::ResponseContext logoutResponse;
        const model::RequestContext request;
        // Each thread fills a response of its own, and both are joined before the main thread
        // looks at either.
        std::thread loginThread([&] { first->login(loginResponse, request); });
        std::thread logoutThread([&] { second->logout(logoutResponse, request); });
        loginThread.join();
        logoutThread.join();

        // Checking the field ids as well as the code shows that nothing of the other reply got in:
        // a logout answer would have set field 2 here.
        EXPECT_EQ(idsOf(fieldsOf(loginResponse)), std::vector<int16_t>{1});
        EXPECT_EQ(loginResponse.loginResponse.resultCode, kLoginAnswer);
        EXPECT_EQ(idsOf(fieldsOf(logoutResponse)), std::vector<int16_t>{2});
        EXPECT_EQ(logoutResponse.logoutResponse.resultCode, kLogoutAnswer);
        connection.transport->close();
        EXPECT_TRUE(peer.finish().empty());
        // Stops the test before calls[0] and calls[1] are indexed if fewer calls were recorded.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[0].seqid, calls[1].seqid);
    }
}

TEST(ConcurrentServiceClient, SkipsForeignMessagesThatCarryItsOwnSequenceId) {
    ScriptedPeer peer(1, [](PeerConnection& connection, int) {
        const ReceivedCall call = connection.readCall();
        // A call, then a reply under another method's name, then the real answer, all with the
        // sequence id of the login. The id alone cannot tell them apart, so the client must also
        // look at message type and name to arrive at 11.
        connection.send(callMessage("login", call.seqid) + loginReply("logout", call.seqid, 3) +
                        answerTo(call));
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    UserServerConcurrentClient client(connection.multiplexed("UserService"),
                                      std::make_shared<TConcurrentClientSyncInfo>());
    model::ResponseContext response;
    client.login(response, model::RequestContext());
    EXPECT_EQ(response.loginResponse.resultCode, kLoginAnswer);
    connection.transport->close();
    EXPECT_TRUE(peer.finish().empty());
}

// The peer handles two calls on one connection: the first gets an exception, the second a normal
// answer.
TEST(ConcurrentServiceClient, ThrowsAnExceptionReplyAsSentAndKeepsTheConnectionUsable) {
    ScriptedPeer peer(1, [](PeerConnection& connection, int) {
        const ReceivedCall failing = connection.readCall();
        connection.send(exceptionReply(bare(failing.name), failing.seqid,
                                       TApplicationException(TApplicationException::INTERNAL_ERROR, "boom")));
        connection.send(answerTo(connection.readCall()));
    });
    const ClientConnection connection = connectTo(peer.port(), bufferedStack);
    UserServerConcurrentClient client(connection.multiplexed("UserService"),
                                      std::make_shared<TConcurrentClientSyncInfo>());
    model::ResponseContext response;
    try {
        client.login(response, model::RequestContext());
        // FAIL() records the failure and returns from the test, so the catch below does not
        // swallow it.
        FAIL() << "the exception reply was not thrown";
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
        EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_TRUE(connection.transport->isOpen());
    // The same client and connection are used again. This works only if the exception reply was
    // read to its end and the sync info was released for the next call.
    client.logout(response, model::RequestContext());
    EXPECT_EQ(response.logoutResponse.resultCode, kLogoutAnswer);
    connection.transport->close();
    EXPECT_TRUE(peer.finish().empty());
}

} // namespace
} // namespace test
} // namespace rpc
} // namespace qv
