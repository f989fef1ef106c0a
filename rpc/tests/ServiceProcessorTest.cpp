// The processors of the services, fed hand-built call messages through memory buffers.

#include "ServiceTestSupport.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace rpc {
namespace test {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::TProcessor;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

constexpr int32_t kSeqid = 41;

// The defaults are chosen so that a reply never written cannot pass for a good one: type starts as
// T_CALL, which is neither T_REPLY nor T_EXCEPTION, and hasSuccess starts false. Either failure or
// success is filled, depending on type.
struct ProcessorReply {
    bool served = false;
    std::string name;
    TMessageType type = apache::thrift::protocol::T_CALL;
    int32_t seqid = 0;
    TApplicationException failure;  // for an exception reply
    model::ResponseContext success; // for a reply
    bool hasSuccess = false;
    bool empty = true; // nothing was written at all
};

// Feeds the messages to one processor, one process call each, and reads back its replies.
std::vector<ProcessorReply> process(TProcessor& processor, const std::string& input, int messages) {
    // All messages lie back to back in one input buffer, so a processor that read too little or
    // too much of one message would garble the next. This is what lets the tests use a second call
    // as proof that the first was consumed whole.
    auto in = std::make_shared<TMemoryBuffer>();
    in->write(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));
    auto out = std::make_shared<TMemoryBuffer>();
    auto inProtocol = std::make_shared<TBinaryProtocol>(in);
    auto outProtocol = std::make_shared<TBinaryProtocol>(out);

    std::vector<ProcessorReply> replies;
    for (int i = 0; i < messages; ++i) {
        ProcessorReply reply;
        reply.served = processor.process(inProtocol, outProtocol, nullptr);
        // Tells whether this very call wrote something, because each earlier reply has been read
        // out of the buffer before the next process call.
        reply.empty = out->available_read() == 0;
        if (!reply.empty) {
            outProtocol->readMessageBegin(reply.name, reply.type, reply.seqid);
            if (reply.type == apache::thrift::protocol::T_EXCEPTION) {
                reply.failure.read(outProtocol.get());
            } else {
                // The login result serves for the replies of all methods: the binary protocol does
                // not send the structure's name, and success is a ResponseContext whichever method
                // was called. A presult holds only a pointer, so success must be aimed at the
                // reply before read fills it.
                gen::UserServer_login_presult result;
                result.success = &reply.success;
                result.read(outProtocol.get());
                reply.hasSuccess = result.__isset.success;
            }
            outProtocol->readMessageEnd();
        }
        replies.push_back(reply);
    }
    return replies;
}

// Builds a fresh processor for each request, so event handlers set by one case do not carry over
// to another. A name without a branch of its own falls through to PrintManagementServer, which
// gets its own kind of handler and leaves the argument unused; a further service therefore needs a
// branch above the last return.
std::shared_ptr<TProcessor> processorFor(const std::string& service,
                                         const std::shared_ptr<EchoHandler>& handler) {
    if (service == "UserServer") {
        return std::make_shared<UserServerProcessor>(handler);
    }
    if (service == "LogServer") {
        return std::make_shared<LogServerProcessor>(handler);
    }
    if (service == "LoggerServer") {
        return std::make_shared<LoggerServerProcessor>(handler);
    }
    if (service == "DeviceServer") {
        return std::make_shared<DeviceServerProcessor>(handler);
    }
    if (service == "FactoryServer") {
        return std::make_shared<FactoryServerProcessor>(handler);
    }
    return std::make_shared<PrintManagementServerProcessor>(std::make_shared<PrintManagementEchoHandler>());
}

// A call message whose request envelope carries field fieldId (one of 1, 13, 21, 42), or none for 0.
std::string call(const std::string& name, int32_t seqid, int16_t fieldId) {
    return message(name, apache::thrift::protocol::T_CALL, seqid, [fieldId](TProtocol& out) {
        // The request carries the method's field (members with their required strings empty).
        model::RequestContext request;
        // At most one flag is set, and the flag alone decides whether a field is written: 13 sends
        // only queryLogArgs with its default members, and 0 sends an empty envelope.
        request.__isset.loginArgs = fieldId == 1;
        request.__isset.queryLogArgs = fieldId == 13;
        request.__isset.getJobStatusArgs = fieldId == 21;
        request.__isset.getLoggerConfigArgs = fieldId == 42;
        // Writes by hand the argument structure a generated client would send, with the request as
        // field 1, so that a test can pair it with a method name no client offers.
        out.writeStructBegin("args");
        out.writeFieldBegin("request", apache::thrift::protocol::T_STRUCT, 1);
        request.write(&out);
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
    });
}

// The unknown name and a valid call go in together, with sequence ids 41 and 42. The second reply
// comes out right only if the processor skipped the arguments of the refused call up to their end.
TEST(ServiceProcessor, AnswersAnUnknownMethodNameAndServesTheNextCall) {
    struct Case {
        const char* service;
        const char* name;
    };
    // The names are near misses: wrong case, empty, a multiplexed prefix that a plain processor
    // does not strip, methods LoggerServer adds to LogServer, and methods of a sibling service.
    // PrintManagementServer shares getJobStatus with PrintServer, but not requestPrint or
    // getJobCount.
    const std::vector<Case> cases = {
        {"UserServer", "Login"},
        {"UserServer", ""},
        {"UserServer", "UserService:login"},
        {"LogServer", "getLoggerConfig"},
        {"LogServer", "setLoggerConfig"},
        {"DeviceServer", "DeviceService:getPrinterStatus"},
        {"FactoryServer", "scanFunction"},
        {"PrintManagementServer", "requestPrint"},
        {"PrintManagementServer", "getJobCount"},
    };
    // Looked up with at(), which throws for a missing key, so each service named in cases needs an
    // entry here.
    const std::map<std::string, std::string> validCall = {
        {"UserServer", "login"},
        {"LogServer", "queryLog"},
        {"DeviceServer", "getDeviceId"},
        {"FactoryServer", "factoryFunction"},
        {"PrintManagementServer", "cancelPrint"},
    };
    auto handler = std::make_shared<EchoHandler>();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " receiving '" + c.name + "'");
        auto processor = processorFor(c.service, handler);
        const auto replies =
            process(*processor, call(c.name, kSeqid, 0) + call(validCall.at(c.service), kSeqid + 1, 0), 2);

        // A refused name still counts as served: process returns true because an answer was
        // written, and the connection can go on.
        EXPECT_TRUE(replies[0].served);
        EXPECT_EQ(replies[0].name, c.name);
        EXPECT_EQ(replies[0].type, apache::thrift::protocol::T_EXCEPTION);
        EXPECT_EQ(replies[0].seqid, kSeqid);
        EXPECT_EQ(replies[0].failure.getType(), TApplicationException::UNKNOWN_METHOD);
        EXPECT_EQ(std::string(replies[0].failure.what()),
                  std::string("Invalid method name: '") + c.name + "'");

        EXPECT_EQ(replies[1].name, validCall.at(c.service));
        EXPECT_EQ(replies[1].type, apache::thrift::protocol::T_REPLY);
        EXPECT_EQ(replies[1].seqid, kSeqid + 1);
        EXPECT_TRUE(replies[1].hasSuccess);
    }
}

// Handlers that fail in the ways a handler can.
class FailingHandler : public UserServerIf {
public:
    // The same function runs for whichever method is called, so the failure does not depend on the
    // method a test picks.
    explicit FailingHandler(std::function<void()> fail) : fail_(std::move(fail)) {}
    void login(model::ResponseContext&, const model::RequestContext&) override { fail_(); }
    void logout(model::ResponseContext&, const model::RequestContext&) override { fail_(); }
    void changePassword(model::ResponseContext&, const model::RequestContext&) override { fail_(); }

private:
    std::function<void()> fail_;
};

TEST(ServiceProcessor, AnswersAFailingHandlerWithAnUnknownExceptionCarryingItsText) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* text;
    };
    // All three types derive from std::exception, and the text is what they have in common. The
    // transport exception shows that one thrown by a handler is answered like other failures and
    // not taken for a broken connection.
    const std::vector<Case> cases = {
        {"runtime error", [] { throw std::runtime_error("printer on fire"); }, "printer on fire"},
        {"application exception",
         [] { throw TApplicationException(TApplicationException::INTERNAL_ERROR, "internal"); }, "internal"},
        {"transport exception", [] { throw apache::thrift::transport::TTransportException("socket gone"); },
         "socket gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserServerProcessor processor(std::make_shared<FailingHandler>(c.fail));
        auto events = std::make_shared<RecordingEventHandler>();
        processor.setEventHandler(events);
        const auto replies = process(processor, call("changePassword", kSeqid, 0), 1);

        EXPECT_EQ(replies[0].name, "changePassword");
        EXPECT_EQ(replies[0].type, apache::thrift::protocol::T_EXCEPTION);
        EXPECT_EQ(replies[0].seqid, kSeqid);
        // The handler's own exception type does not survive: the INTERNAL_ERROR thrown in the
        // second case arrives as UNKNOWN too, and only its text is carried over.
        EXPECT_EQ(replies[0].failure.getType(), TApplicationException::UNKNOWN);
        EXPECT_STREQ(replies[0].failure.what(), c.text);
        const std::string name = "UserServer.changePassword";
        // handlerError takes the place of preWrite and postWrite, while freeContext still comes
        // last, so a hook can release there what it set up in getContext. No waiting is needed,
        // since process ran in this thread.
        EXPECT_EQ(events->events(),
                  (std::vector<std::string>{"getContext " + name, "preRead " + name, "postRead " + name,
                                            "handlerError " + name, "freeContext " + name}));
    }
}

TEST(ServiceProcessor, FiresTheEventHooksInOrderUnderTheServingServicesName) {
    struct Case {
        const char* service;
        const char* method;
        int16_t fieldId;
        const char* eventName;
    };
    // The third case is the odd one: LoggerServer passes queryLog on to the LogServer processor it
    // builds on, so the hooks name LogServer, where the method is declared, and not the service
    // that was asked.
    const std::vector<Case> cases = {
        {"UserServer", "login", 1, "UserServer.login"},
        {"LoggerServer", "getLoggerConfig", 42, "LoggerServer.getLoggerConfig"},
        {"LoggerServer", "queryLog", 13, "LogServer.queryLog"},
        {"PrintManagementServer", "getJobStatus", 21, "PrintManagementServer.getJobStatus"},
    };
    auto handler = std::make_shared<EchoHandler>();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + c.method);
        auto processor = processorFor(c.service, handler);
        auto events = std::make_shared<RecordingEventHandler>();
        processor->setEventHandler(events);
        const auto replies = process(*processor, call(c.method, kSeqid, c.fieldId), 1);

        EXPECT_EQ(replies[0].name, c.method);
        EXPECT_EQ(replies[0].type, apache::thrift::protocol::T_REPLY);
        EXPECT_EQ(replies[0].seqid, kSeqid);
        ASSERT_TRUE(replies[0].hasSuccess);
        // The reply must come back in the field the request went out in, so getLoggerConfig sent
        // with field 42 yields exactly {42}.
        EXPECT_EQ(idsOf(fieldsOf(replies[0].success)), std::vector<int16_t>{c.fieldId});
        const std::string name = c.eventName;
        EXPECT_EQ(events->events(),
                  (std::vector<std::string>{"getContext " + name, "preRead " + name, "postRead " + name,
                                            "preWrite " + name, "postWrite " + name, "freeContext " + name}));
    }
}

// Unlike an unknown method name, a message of the wrong type gets no answer at all. The false
// result is what makes a Thrift server end the connection.
TEST(ServiceProcessor, RefusesAMessageThatIsNotACall) {
    UserServerProcessor processor(std::make_shared<EchoHandler>());
    const auto replies = process(processor, loginReply("login", kSeqid, 0), 1);
    EXPECT_FALSE(replies[0].served);
    EXPECT_TRUE(replies[0].empty);
}

// Counts the handlers that the processor factory takes and gives back.
class CountingHandlerFactory : public UserServerIfFactory {
public:
    // Hands out the address of a member, so the factory keeps ownership and releaseHandler must
    // only count, never delete. The same handler may be out several times at once, which is why
    // the tests compare counts. Plain ints suffice here because the test calls the factory from
    // its own thread.
    UserServerIf* getHandler(const apache::thrift::TConnectionInfo&) override {
        ++taken;
        return &handler;
    }
    void releaseHandler(UserServerIf* released) override {
        EXPECT_EQ(released, &handler);
        ++released_;
    }

    EchoHandler handler;
    int taken = 0;
    int released_ = 0;
};

// Each processor takes a handler when it is made and gives it back when its last owner goes:
// reset() on the first brings the count to 1, and the end of the block, which destroys the second,
// brings it to 2.
TEST(ServiceProcessor, GivesAConnectionsHandlerBackWhenItsProcessorGoes) {
    auto handlers = std::make_shared<CountingHandlerFactory>();
    UserServerProcessorFactory factory(handlers);
    const apache::thrift::TConnectionInfo connection{};
    {
        auto first = factory.getProcessor(connection);
        auto second = factory.getProcessor(connection);
        EXPECT_NE(first, second);
        EXPECT_EQ(handlers->taken, 2);
        EXPECT_EQ(handlers->released_, 0);
        first.reset();
        EXPECT_EQ(handlers->released_, 1);
    }
    EXPECT_EQ(handlers->released_, 2);

    // The singleton factory gives the same pointer each time and leaves ownership with the
    // shared_ptr, so the handler outlives the calls.
    auto shared = std::make_shared<EchoHandler>();
    UserServerIfSingletonFactory singleton(shared);
    EXPECT_EQ(singleton.getHandler(connection), shared.get());
    EXPECT_EQ(singleton.getHandler(connection), shared.get());
}

// ---- processors without a handler ----

// A handler factory that has no handler to give, and notes whether one came back to it.
class EmptyHandlerFactory : public UserServerIfFactory {
public:
    // Returning null must not stop the processor factory from building a processor; that processor
    // then answers the calls with exceptions. The counters are atomic because the server may call
    // the factory from another thread than the one that reads them.
    UserServerIf* getHandler(const apache::thrift::TConnectionInfo&) override {
        ++taken;
        return nullptr;
    }
    void releaseHandler(UserServerIf*) override { ++released; }

    std::atomic<int> taken{0};
    std::atomic<int> released{0};
};

// The singleton factory is given a null handler, which it passes on to each processor. The
// function takes no arguments, so a case can store it and build a new factory when its turn comes.
template <class Factory, class SingletonFactory>
std::shared_ptr<apache::thrift::TProcessorFactory> withoutHandler() {
    return std::make_shared<Factory>(std::make_shared<SingletonFactory>(nullptr));
}

struct RefusedCall {
    std::string name;
    TMessageType type = apache::thrift::protocol::T_CALL;
    int32_t seqid = 0;
    TApplicationException failure;
};

// Sends raw bytes instead of using a client, because the client would replace the exception's type
// and text with its own error. The flush is needed, as the buffered transport may otherwise hold
// the bytes back while the read below waits for an answer. Replies of other types are skipped as
// one structure, which leaves the stream at the start of the next message.
RefusedCall callOver(const ClientConnection& connection, const std::string& bytes) {
    connection.transport->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size()));
    connection.transport->flush();
    RefusedCall reply;
    connection.protocol->readMessageBegin(reply.name, reply.type, reply.seqid);
    if (reply.type == apache::thrift::protocol::T_EXCEPTION) {
        reply.failure.read(connection.protocol.get());
    } else {
        connection.protocol->skip(apache::thrift::protocol::T_STRUCT);
    }
    connection.protocol->readMessageEnd();
    return reply;
}

TEST(ServiceProcessorWithoutHandler, AnswersEveryCallOverLoopbackWithAnExceptionReply) {
    struct Case {
        const char* service;
        const char* method;
        std::function<std::shared_ptr<apache::thrift::TProcessorFactory>()> factory;
    };
    // LoggerServer appears twice to cover a method of its own and one it takes from LogServer. The
    // last case shows the order of the checks: without a handler even noSuchMethod gets the
    // missing-handler answer and not UNKNOWN_METHOD, so the handler is looked at before the name.
    const std::vector<Case> cases = {
        {"UserServer", "login", withoutHandler<UserServerProcessorFactory, UserServerIfSingletonFactory>},
        {"SecurityServer", "getWhiteList",
         withoutHandler<SecurityServerProcessorFactory, SecurityServerIfSingletonFactory>},
        {"LogServer", "queryLog", withoutHandler<LogServerProcessorFactory, LogServerIfSingletonFactory>},
        {"LoggerServer", "getLoggerConfig",
         withoutHandler<LoggerServerProcessorFactory, LoggerServerIfSingletonFactory>},
        {"LoggerServer", "queryLog",
         withoutHandler<LoggerServerProcessorFactory, LoggerServerIfSingletonFactory>},
        {"ProxyServer", "connectServer",
         withoutHandler<ProxyServerProcessorFactory, ProxyServerIfSingletonFactory>},
        {"FactoryServer", "factoryFunction",
         withoutHandler<FactoryServerProcessorFactory, FactoryServerIfSingletonFactory>},
        {"ScanServer", "scanFunction",
         withoutHandler<ScanServerProcessorFactory, ScanServerIfSingletonFactory>},
        {"DeviceServer", "getPrinterStatus",
         withoutHandler<DeviceServerProcessorFactory, DeviceServerIfSingletonFactory>},
        {"PrintServer", "requestPrint",
         withoutHandler<PrintServerProcessorFactory, PrintServerIfSingletonFactory>},
        {"PrintManagementServer", "cancelPrint",
         withoutHandler<PrintManagementServerProcessorFactory, PrintManagementServerIfSingletonFactory>},
        {"SystemServer", "getVersion",
         withoutHandler<SystemServerProcessorFactory, SystemServerIfSingletonFactory>},
        {"SystemServer", "noSuchMethod",
         withoutHandler<SystemServerProcessorFactory, SystemServerIfSingletonFactory>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + c.method);
        LoopbackServer server(c.factory(), bufferedStack);
        const ClientConnection connection = connectTo(server.port(), bufferedStack);
        // The second call shows that the first one was read whole and the connection still serves.
        for (int32_t seqid : {kSeqid, kSeqid + 1}) {
            // Field 1 goes into each request whatever the method, so there is a nested structure
            // to skip before the refusal; bytes left over from the call with id 41 would spoil the
            // one with id 42.
            const RefusedCall reply = callOver(connection, call(c.method, seqid, 1));
            EXPECT_EQ(reply.name, c.method);
            EXPECT_EQ(reply.type, apache::thrift::protocol::T_EXCEPTION);
            EXPECT_EQ(reply.seqid, seqid);
            EXPECT_EQ(reply.failure.getType(), TApplicationException::INTERNAL_ERROR);
            EXPECT_EQ(std::string(reply.failure.what()),
                      std::string("No handler to serve '") + c.method + "'");
        }
    }
}

TEST(ServiceProcessorWithoutHandler, FailsTheSystemsClientAndKeepsServingConnections) {
    // Declared outside the block so that it outlives the server and its counters can be read after
    // the server is gone.
    auto handlers = std::make_shared<EmptyHandlerFactory>();
    {
        LoopbackServer server(std::make_shared<UserServerProcessorFactory>(handlers), bufferedStack);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            const ClientConnection connection = connectTo(server.port(), bufferedStack);
            UserServerClient client(connection.protocol, 5);
            model::ResponseContext response;
            try {
                client.login(response, model::RequestContext());
                ADD_FAILURE() << "a call without a handler succeeded";
            } catch (const std::runtime_error& e) {
                // The client hides the exception reply behind its own text. TApplicationException
                // is not a std::runtime_error, so if it came through unchanged this catch would
                // not take it and the test would fail.
                EXPECT_STREQ(e.what(), "Timeout or IOError");
            }
        }
    }
    EXPECT_EQ(handlers->taken, 2) << "one processor per connection";
    // Checked after the server's end, when its processors have had their chance to release: a null
    // handler must not be passed to releaseHandler.
    EXPECT_EQ(handlers->released, 0) << "no handler, nothing to give back";
}

// Here the processor is made without any factory. setLoggerConfig belongs to LoggerServer and
// deleteLog comes from LogServer, so both levels must refuse.
TEST(ServiceProcessorWithoutHandler, BuiltDirectlyItRefusesCallsWithoutEventHooks) {
    LoggerServerProcessor processor(nullptr);
    auto events = std::make_shared<RecordingEventHandler>();
    processor.setEventHandler(events);
    const auto replies =
        process(processor, call("setLoggerConfig", kSeqid, 0) + call("deleteLog", kSeqid + 1, 0), 2);
    for (const auto& reply : replies) {
        EXPECT_TRUE(reply.served);
        EXPECT_EQ(reply.type, apache::thrift::protocol::T_EXCEPTION);
        EXPECT_EQ(reply.failure.getType(), TApplicationException::INTERNAL_ERROR);
    }
    EXPECT_EQ(replies[1].seqid, kSeqid + 1);
    // The refusal comes before getContext, so hooks see nothing of these calls, neither a start
    // nor an end.
    EXPECT_TRUE(events->events().empty());
}

} // namespace
} // namespace test
} // namespace rpc
} // namespace qv
