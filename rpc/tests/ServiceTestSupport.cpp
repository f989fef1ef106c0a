/*
 * Builds the two ends of an RPC conversation over loopback sockets, plus the raw bytes and generic
 * envelopes that go through them. A client from connectTo talks either to a LoopbackServer, which
 * runs real processors over a transport stack, or to a ScriptedPeer, whose script exchanges
 * hand-built messages on the bare socket. Both servers listen before their thread starts, so
 * port() can be used as soon as the constructor returns, and both join that thread on destruction.
 * The envelope helpers go through the binary protocol in memory, which lets them handle members by
 * field id without naming their types.
 */
#include "ServiceTestSupport.h"

#include "TNonblockingSecurityTransport.h"
#include "TSecurityTransport.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <exception>
#include <utility>

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

namespace qv {
namespace rpc {
namespace test {

namespace {

// Both secured stacks below use this key, so a client stack and a server stack built here agree on
// it.
const uint8_t kTestKey[16] = {0x51, 0x56, 0x2d, 0x74, 0x65, 0x73, 0x74, 0x2d,
                              0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31, 0x32, 0x33};

// Port 0 lets the system pick a free port, so getPort() gives the real number after listen() has
// bound the socket. The receive time-out is handed on to the sockets that accept() returns; it
// does not limit the wait in accept() itself.
std::shared_ptr<TServerSocket> listenOnLoopback() {
    auto listener = std::make_shared<TServerSocket>("127.0.0.1", 0);
    listener->setRecvTimeout(kSocketTimeoutMs);
    listener->listen();
    return listener;
}

// Writes the envelope to memory and reads it back as a structure of structures. An envelope whose
// field 3 holds {1: i32 7, 2: "a"} gives one entry {3, 7, "a"}. The outer field type is checked
// for the stop marker alone, so the members must be structures. Entries keep the order in which
// the envelope writes its fields.
template <class Envelope> std::vector<EnvelopeField> scanFields(const Envelope& envelope) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    envelope.write(&protocol);

    std::vector<EnvelopeField> fields;
    std::string name;
    TType type = apache::thrift::protocol::T_STOP;
    int16_t id = 0;
    protocol.readStructBegin(name);
    for (;;) {
        protocol.readFieldBegin(name, type, id);
        if (type == apache::thrift::protocol::T_STOP) {
            break;
        }
        // A member without an i32 in field 1 keeps resultCode 0, which looks the same as a code of
        // 0 that was sent; a missing string likewise leaves text empty.
        EnvelopeField field{id, 0, {}};
        bool textSeen = false;
        protocol.readStructBegin(name);
        for (;;) {
            TType innerType = apache::thrift::protocol::T_STOP;
            int16_t innerId = 0;
            protocol.readFieldBegin(name, innerType, innerId);
            if (innerType == apache::thrift::protocol::T_STOP) {
                break;
            }
            // Whichever branch runs must consume the value, or the next readFieldBegin would take
            // value bytes for a field header. Thrift sends binary fields as T_STRING too, so text
            // may hold raw bytes.
            if (innerId == 1 && innerType == apache::thrift::protocol::T_I32) {
                protocol.readI32(field.resultCode);
            } else if (innerType == apache::thrift::protocol::T_STRING && !textSeen) {
                protocol.readString(field.text);
                textSeen = true;
            } else {
                protocol.skip(innerType);
            }
            protocol.readFieldEnd();
        }
        protocol.readStructEnd();
        protocol.readFieldEnd();
        fields.push_back(field);
    }
    protocol.readStructEnd();
    return fields;
}

} // namespace

// ---- transport stacks ----

std::shared_ptr<TTransport> bufferedStack(std::shared_ptr<TTransport> socket) {
    return std::make_shared<apache::thrift::transport::TBufferedTransport>(std::move(socket));
}

std::shared_ptr<TTransport> securedStack(std::shared_ptr<TTransport> socket) {
    return std::make_shared<apache::thrift::transport::TSecurityTransport>(std::move(socket), kTestKey,
                                                                           sizeof kTestKey);
}

std::shared_ptr<TTransport> nonblockingSecuredStack(std::shared_ptr<TTransport> channel) {
    return std::make_shared<apache::thrift::transport::TNonblockingSecurityTransport>(
        std::move(channel), kTestKey, sizeof kTestKey);
}

// The wrapper puts the service name before the method name of a call, as in "UserService:login".
// Wrappers for several services share this connection's one protocol, so their calls must not
// overlap.
std::shared_ptr<TProtocol> ClientConnection::multiplexed(const std::string& serviceName) const {
    return std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(protocol, serviceName);
}

// Opening goes through the outermost transport, so that a stack can take part in it; a failure to
// connect leaves here as an exception. The bare socket is kept beside the stack for tests that
// need to reach below it.
ClientConnection connectTo(int port, const TransportStack& stack) {
    ClientConnection connection;
    connection.socket = std::make_shared<TSocket>("127.0.0.1", port);
    connection.socket->setRecvTimeout(kSocketTimeoutMs);
    connection.transport = stack(connection.socket);
    connection.transport->open();
    connection.protocol = std::make_shared<TBinaryProtocol>(connection.transport);
    return connection;
}

// ---- a server around a processor ----

LoopbackServer::LoopbackServer(std::shared_ptr<apache::thrift::TProcessor> processor, TransportStack stack)
    : processor_(std::move(processor)), stack_(std::move(stack)), listener_(listenOnLoopback()),
      port_(listener_->getPort()), thread_([this] { serve(); }) {}

// thread_ is the last member declared, so what serve() uses is ready before the thread starts;
// keep it last. Here processor_ stays null, and serve() picks the factory because factory_ is set.
LoopbackServer::LoopbackServer(std::shared_ptr<apache::thrift::TProcessorFactory> factory,
                               TransportStack stack)
    : factory_(std::move(factory)), stack_(std::move(stack)), listener_(listenOnLoopback()),
      port_(listener_->getPort()), thread_([this] { serve(); }) {}

// The thread may be waiting in accept() or in a read on a client, so both are interrupted. An
// interrupt sent while a connection is being served stays pending and ends the next accept(). The
// listener is closed after the join because the thread uses it until then.
LoopbackServer::~LoopbackServer() {
    listener_->interrupt();
    listener_->interruptChildren();
    thread_.join();
    listener_->close();
}

// Connections are served in turn on the one thread: a second client can connect, but gets no
// answer until the first connection ends.
void LoopbackServer::serve() {
    for (;;) {
        std::shared_ptr<TTransport> client;
        try {
            client = listener_->accept();
        } catch (const TTransportException&) {
            return; // interrupted: the server is going away
        }
        try {
            auto transport = stack_(client);
            auto protocol = std::make_shared<TBinaryProtocol>(transport);
            // The factory is asked once per connection, after the stack is built, because the
            // connection info carries the protocol. Its transport entry is the accepted socket,
            // not the stack around it.
            const auto processor =
                factory_ ? factory_->getProcessor(apache::thrift::TConnectionInfo{protocol, protocol, client})
                         : processor_;
            // Runs one call per round until process returns false or throws. A client that closes
            // its end shows up as an exception from the next read, as does one that stays silent
            // longer than the receive time-out.
            while (processor->process(protocol, protocol, nullptr)) {
            }
        } catch (const std::exception&) {
            // The client went away, or sent what the processor cannot serve: next connection.
        }
        client->close();
    }
}

// ---- a scripted peer ----

PeerConnection::PeerConnection(std::shared_ptr<TTransport> socket)
    : socket_(std::move(socket)), protocol_(socket_) {}

// Skipping the arguments leaves the stream at the next message header, so calls can be read back
// to back. The name is kept as sent, including a service prefix from a multiplexed client.
ReceivedCall PeerConnection::readCall() {
    ReceivedCall call{{}, apache::thrift::protocol::T_CALL, 0};
    protocol_.readMessageBegin(call.name, call.type, call.seqid);
    protocol_.skip(apache::thrift::protocol::T_STRUCT);
    protocol_.readMessageEnd();
    return call;
}

// An end of stream in the middle of a message also gives false; other failures, such as a
// time-out, are passed on. On false, call keeps its old value, since it is assigned after a
// complete read.
bool PeerConnection::tryReadCall(ReceivedCall& call) {
    try {
        call = readCall();
        return true;
    } catch (const TTransportException& e) {
        if (e.getType() == TTransportException::END_OF_FILE) {
            return false;
        }
        throw;
    }
}

// The bytes go out as given, with no framing added, so a script can send part of a message or
// several at once.
void PeerConnection::send(const std::string& bytes) {
    socket_->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    socket_->flush();
}

// Waits until a byte, the end of the stream or the time-out arrives. A byte gives false and is
// consumed, so do not go on to read a message from the connection after that. A read that throws
// also counts as false.
bool PeerConnection::endOfStream() {
    uint8_t byte = 0;
    try {
        return socket_->read(&byte, 1) == 0;
    } catch (const TTransportException&) {
        return false;
    }
}

// sessions is captured by value because the thread outlives the constructor's parameter. As in
// LoopbackServer, thread_ is declared last, here also after the mutex and the failure list.
ScriptedPeer::ScriptedPeer(int sessions, Session session)
    : session_(std::move(session)), listener_(listenOnLoopback()), port_(listener_->getPort()),
      thread_([this, sessions] { serve(sessions); }) {}

// After finish() the thread is already joined and just the listener is left to close. Otherwise
// the interrupts release a peer still waiting for a connection or for data.
ScriptedPeer::~ScriptedPeer() {
    if (thread_.joinable()) {
        listener_->interrupt();
        listener_->interruptChildren();
        thread_.join();
    }
    listener_->close();
}

// Accepting has no time-out, so the test must open as many connections as it announced, or this
// call waits on. A second call skips the join and returns the same list.
std::vector<std::string> ScriptedPeer::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

// With sessions = 2 the script runs with index 0, then 1. A failed session is noted and the next
// connection still gets its turn, while a failed accept ends the loop. Failures are stored as text
// because an exception leaving the thread function would terminate the process.
void ScriptedPeer::serve(int sessions) {
    for (int index = 0; index < sessions; ++index) {
        std::shared_ptr<TTransport> client;
        try {
            client = listener_->accept();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            failures_.push_back(std::string("accept: ") + e.what());
            return;
        }
        try {
            PeerConnection connection(client);
            session_(connection, index);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            failures_.push_back(std::string("session: ") + e.what());
        }
        client->close();
    }
}

// ---- hand-built messages ----

std::string message(const std::string& name, TMessageType type, int32_t seqid,
                    const std::function<void(TProtocol&)>& body) {
    // body must write exactly one complete structure, since a reader expects one between the
    // message header and its end.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    protocol.writeMessageBegin(name, type, seqid);
    body(protocol);
    protocol.writeMessageEnd();
    return buffer->getBufferAsString();
}

// Thrift puts a method's return value in field 0 of the result structure. The binary protocol
// sends field ids and types but not the names given here, so the ids are what must match.
std::string reply(const std::string& name, int32_t seqid, const model::ResponseContext& success) {
    return message(name, apache::thrift::protocol::T_REPLY, seqid, [&](TProtocol& out) {
        out.writeStructBegin("result");
        out.writeFieldBegin("success", apache::thrift::protocol::T_STRUCT, 0);
        success.write(&out);
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
    });
}

// The body is a single stop byte: a well-formed reply in which field 0 is absent.
std::string replyWithoutResult(const std::string& name, int32_t seqid) {
    return message(name, apache::thrift::protocol::T_REPLY, seqid, [](TProtocol& out) {
        out.writeStructBegin("result");
        out.writeFieldStop();
        out.writeStructEnd();
    });
}

// The message type T_EXCEPTION tells the client to read a TApplicationException in place of the
// result structure.
std::string exceptionReply(const std::string& name, int32_t seqid, const TApplicationException& failure) {
    return message(name, apache::thrift::protocol::T_EXCEPTION, seqid,
                   [&](TProtocol& out) { failure.write(&out); });
}

std::string loginReply(const std::string& name, int32_t seqid, int32_t resultCode) {
    model::ResponseContext success;
    model::LoginResponse login;
    login.__set_resultCode(static_cast<model::ResultCode::type>(resultCode));
    // For an optional field the __set_ method also marks it as present; plain assignment would
    // leave it out of the written bytes.
    success.__set_loginResponse(login);
    return reply(name, seqid, success);
}

// The arguments hold a default-constructed request in field 1. For a multiplexed processor, name
// must include the service prefix, as in "UserService:login".
std::string callMessage(const std::string& name, int32_t seqid) {
    return message(name, apache::thrift::protocol::T_CALL, seqid, [](TProtocol& out) {
        model::RequestContext request;
        out.writeStructBegin("args");
        out.writeFieldBegin("request", apache::thrift::protocol::T_STRUCT, 1);
        request.write(&out);
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
    });
}

// ---- envelopes seen without their types ----

std::vector<EnvelopeField> fieldsOf(const model::RequestContext& envelope) {
    return scanFields(envelope);
}

std::vector<EnvelopeField> fieldsOf(const model::ResponseContext& envelope) {
    return scanFields(envelope);
}

std::vector<int16_t> idsOf(const std::vector<EnvelopeField>& fields) {
    std::vector<int16_t> ids;
    for (const auto& field : fields) {
        ids.push_back(field.id);
    }
    return ids;
}

model::ResponseContext responseWithField(int16_t id, int32_t resultCode) {
    // Writing the bytes by hand lets the id choose the member at run time: id 5 with code 7
    // becomes {5: {1: 7}}, which the envelope's own read turns into a typed member. A generated
    // reader skips an id it does not know, so such an id leaves no member set.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    protocol.writeStructBegin("ResponseContext");
    protocol.writeFieldBegin("member", apache::thrift::protocol::T_STRUCT, id);
    protocol.writeStructBegin("Response");
    protocol.writeFieldBegin("resultCode", apache::thrift::protocol::T_I32, 1);
    protocol.writeI32(resultCode);
    protocol.writeFieldEnd();
    protocol.writeFieldStop();
    protocol.writeStructEnd();
    protocol.writeFieldEnd();
    protocol.writeFieldStop();
    protocol.writeStructEnd();

    model::ResponseContext response;
    response.read(&protocol);
    return response;
}

// ---- a handler that answers every method ----

void echo(model::ResponseContext& response, const model::RequestContext& request) {
    // Uses the technique of responseWithField for several members at once. A request with fields 3
    // and 12 gives response fields 3 and 12 with codes 1003 and 1012; a request with no fields
    // gives a response with none.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    protocol.writeStructBegin("ResponseContext");
    for (const auto& field : fieldsOf(request)) {
        protocol.writeFieldBegin("member", apache::thrift::protocol::T_STRUCT, field.id);
        protocol.writeStructBegin("Response");
        protocol.writeFieldBegin("resultCode", apache::thrift::protocol::T_I32, 1);
        protocol.writeI32(kEchoBase + field.id);
        protocol.writeFieldEnd();
        protocol.writeFieldStop();
        protocol.writeStructEnd();
        protocol.writeFieldEnd();
    }
    protocol.writeFieldStop();
    protocol.writeStructEnd();
    response.read(&protocol);
}

// The returned pointer comes back as the context of the later hooks, which ignore it. It is the
// handler itself, so freeContext has nothing to release.
void* RecordingEventHandler::getContext(const char* fnName, void*) {
    record("getContext", fnName);
    return this;
}
void RecordingEventHandler::freeContext(void*, const char* fnName) {
    record("freeContext", fnName);
}
void RecordingEventHandler::preRead(void*, const char* fnName) {
    record("preRead", fnName);
}
void RecordingEventHandler::postRead(void*, const char* fnName, uint32_t) {
    record("postRead", fnName);
}
void RecordingEventHandler::preWrite(void*, const char* fnName) {
    record("preWrite", fnName);
}
void RecordingEventHandler::postWrite(void*, const char* fnName, uint32_t) {
    record("postWrite", fnName);
}
void RecordingEventHandler::handlerError(void*, const char* fnName) {
    record("handlerError", fnName);
}

// Returns a copy made under the lock, because the server thread may be recording at the same time.
std::vector<std::string> RecordingEventHandler::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Returns at once if enough events are already there. After the time-out it returns what has been
// recorded, possibly fewer than count, so the caller must still check the contents.
std::vector<std::string> RecordingEventHandler::waitForEvents(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    recorded_.wait_for(lock, std::chrono::milliseconds(kSocketTimeoutMs),
                       [&] { return events_.size() >= count; });
    return events_;
}

// Later counts in waitForEvents start from zero again. Wait for the last hooks of an earlier call
// first, or they may be recorded after the clear.
void RecordingEventHandler::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

// Hook "preRead" on function "f" is stored as "preRead f". The notification makes waiters check
// their count again.
void RecordingEventHandler::record(const char* hook, const char* fnName) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string(hook) + " " + fnName);
    recorded_.notify_all();
}

std::shared_ptr<apache::thrift::TMultiplexedProcessor>
allServicesProcessor(const std::shared_ptr<apache::thrift::TProcessorEventHandler>& events) {
    // One echo handler serves ten of the eleven processors and must therefore keep no state per
    // service. The processors share ownership of their handlers, which live on after this function
    // returns.
    auto handler = std::make_shared<EchoHandler>();
    auto printManagement = std::make_shared<PrintManagementEchoHandler>();
    const std::vector<std::pair<std::string, std::shared_ptr<apache::thrift::TProcessor>>> processors = {
        {"UserService", std::make_shared<UserServerProcessor>(handler)},
        {"SecurityService", std::make_shared<SecurityServerProcessor>(handler)},
        {"LogService", std::make_shared<LogServerProcessor>(handler)},
        {"LoggerService", std::make_shared<LoggerServerProcessor>(handler)},
        {"ProxyService", std::make_shared<ProxyServerProcessor>(handler)},
        {"FactoryService", std::make_shared<FactoryServerProcessor>(handler)},
        {"ScanService", std::make_shared<ScanServerProcessor>(handler)},
        {"DeviceService", std::make_shared<DeviceServerProcessor>(handler)},
        {"PrintService", std::make_shared<PrintServerProcessor>(handler)},
        {"PrintManagementService", std::make_shared<PrintManagementServerProcessor>(printManagement)},
        {"SystemService", std::make_shared<SystemServerProcessor>(handler)},
    };
    auto multiplexed = std::make_shared<apache::thrift::TMultiplexedProcessor>();
    // The hooks fire in the individual processors, so the event handler is set on each of them and
    // not on the multiplexed one. The registered name must equal the prefix the client sends:
    // "ScanService:f" reaches the "ScanService" entry as "f".
    for (const auto& entry : processors) {
        entry.second->setEventHandler(events);
        multiplexed->registerProcessor(entry.first, entry.second);
    }
    return multiplexed;
}

} // namespace test
} // namespace rpc
} // namespace qv
