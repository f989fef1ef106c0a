// Every method of every service, from the system's clients to the processors, over the SM4
// security transport on loopback TCP with a multiplexed processor.

#include "ServiceMethodTable.h"

#include <thrift/TApplicationException.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace rpc {
namespace test {
namespace {

using apache::thrift::TApplicationException;

// The hooks a successful call fires, in order, under the IDL service name and not the multiplexed
// one: for login the list runs from "getContext UserServer.login" to "freeContext
// UserServer.login". A handler that threw would add handlerError and so not match.
std::vector<std::string> servedEvents(const ServiceMethod& row) {
    const std::string name = std::string(row.service) + "." + row.method;
    return {"getContext " + name, "preRead " + name,   "postRead " + name,
            "preWrite " + name,   "postWrite " + name, "freeContext " + name};
}

// Checks that the reply carries the row's field and no other, with the echoed code for it; for
// queryLog that is field 13 with kEchoBase + 13. The ASSERT guards fields[0] against an empty
// list, but inside a helper it ends only this function, so the caller's loop goes on.
void expectEchoedField(const ServiceMethod& row, const model::ResponseContext& response) {
    const auto fields = fieldsOf(response);
    ASSERT_EQ(idsOf(fields), std::vector<int16_t>{row.fieldId});
    EXPECT_EQ(fields[0].resultCode, kEchoBase + row.fieldId);
}

TEST(ServiceCallTable, EveryMethodReachesItsHandlerThroughItsOwnFieldOverSm4) {
    auto events = std::make_shared<RecordingEventHandler>();
    LoopbackServer server(allServicesProcessor(events), securedStack);
    const ClientConnection connection = connectTo(server.port(), securedStack);
    const SyncInfo sync = std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>();

    ASSERT_EQ(serviceMethods().size(), 47u);
    for (const ServiceMethod& row : serviceMethods()) {
        SCOPED_TRACE(std::string(row.multiplexedName) + ":" + row.method);
        model::RequestContext request;
        row.markRequest(request);
        ASSERT_EQ(idsOf(fieldsOf(request)), std::vector<int16_t>{row.fieldId});

        // The list may be cleared only once the previous call's six events have arrived; a late
        // one would land in this call's list.
        events->clear();
        model::ResponseContext response;
        row.call(connection.multiplexed(row.multiplexedName), response, request);
        expectEchoedField(row, response);
        // The client can have its reply before the server has fired postWrite and freeContext, so
        // the check waits for the sixth event instead of reading the list at once.
        EXPECT_EQ(events->waitForEvents(6), servedEvents(row));

        events->clear();
        model::ResponseContext concurrentResponse;
        row.concurrentCall(connection.multiplexed(row.multiplexedName), sync, concurrentResponse, request);
        expectEchoedField(row, concurrentResponse);
        EXPECT_EQ(events->waitForEvents(6), servedEvents(row));
    }
    EXPECT_TRUE(connection.transport->isOpen());
}

// The peer answers every call, whatever its name, with a result structure that lacks `success`.
TEST(ServiceCallTable, EveryMethodReportsAReplyWithoutResultUnderItsOwnText) {
    std::vector<std::string> received;
    ScriptedPeer peer(1, [&received](PeerConnection& connection, int) {
        ReceivedCall call;
        while (connection.tryReadCall(call)) {
            received.push_back(call.name);
            // Drops the multiplexed prefix: in "UserService:login" the colon is at 11 and
            // substr(12) leaves "login". A name without a colon stays whole, because npos + 1
            // wraps to 0.
            const std::string bare = call.name.substr(call.name.find(':') + 1);
            connection.send(replyWithoutResult(bare, call.seqid));
        }
    });
    {
        const ClientConnection connection = connectTo(peer.port(), bufferedStack);
        for (const ServiceMethod& row : serviceMethods()) {
            SCOPED_TRACE(std::string(row.multiplexedName) + ":" + row.method);
            model::RequestContext request;
            row.markRequest(request);
            for (const bool concurrent : {false, true}) {
                model::ResponseContext response;
                try {
                    if (concurrent) {
                        // A missing result leaves the sync info out of step: one per call.
                        row.concurrentCall(
                            connection.multiplexed(row.multiplexedName),
                            std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>(), response,
                            request);
                    } else {
                        // Calling the two halves directly lets the exception thrown by recv_ reach
                        // the catch below with its type and text.
                        row.sendThenReceive(connection.multiplexed(row.multiplexedName), response, request);
                    }
                    ADD_FAILURE() << "a reply without result was accepted";
                } catch (const TApplicationException& e) {
                    EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
                    EXPECT_STREQ(e.what(), row.missingResultText);
                }
            }
        }
        connection.transport->close();
    }
    EXPECT_TRUE(peer.finish().empty());
    // Each row is called twice, plain client first, so 47 rows give 94 names and row i fills
    // entries 2i and 2i + 1; for logout (i = 1) these are 2 and 3. The ASSERT keeps the loop from
    // indexing past a short list.
    ASSERT_EQ(received.size(), 2 * serviceMethods().size());
    for (size_t i = 0; i < serviceMethods().size(); ++i) {
        const ServiceMethod& row = serviceMethods()[i];
        const std::string expected = std::string(row.multiplexedName) + ":" + row.method;
        EXPECT_EQ(received[2 * i], expected);
        EXPECT_EQ(received[2 * i + 1], expected);
    }
}

} // namespace
} // namespace test
} // namespace rpc
} // namespace qv
