#ifndef QV_RPC_TESTS_SERVICETESTSUPPORT_H
#define QV_RPC_TESTS_SERVICETESTSUPPORT_H

// Peers and helpers shared by the service tests: a loopback server around a processor, a scripted
// peer that writes hand-built messages, a handler that answers every method generically, and
// readers that look into envelopes without knowing their types.

#include "DeviceService.h"
#include "FactoryService.h"
#include "LogService.h"
#include "PrintManagementService.h"
#include "PrintService.h"
#include "ProxyService.h"
#include "ScanService.h"
#include "SecurityService.h"
#include "SystemService.h"
#include "UserService.h"

#include <thrift/TApplicationException.h>
#include <thrift/TProcessor.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace rpc {
namespace test {

using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TTransport;

// A receive time-out for every test socket, so that a fault ends a test instead of hanging it.
constexpr int kSocketTimeoutMs = 5000;

// ---- transport stacks ----

// Wraps a connected socket into the stack that the messages travel over.
using TransportStack = std::function<std::shared_ptr<TTransport>(std::shared_ptr<TTransport>)>;
std::shared_ptr<TTransport> bufferedStack(std::shared_ptr<TTransport> socket);
std::shared_ptr<TTransport> securedStack(std::shared_ptr<TTransport> socket);
// The client side of securedStack over a channel whose read answers 0 while nothing has arrived.
std::shared_ptr<TTransport> nonblockingSecuredStack(std::shared_ptr<TTransport> channel);

struct ClientConnection {
    std::shared_ptr<apache::thrift::transport::TSocket> socket;
    std::shared_ptr<TTransport> transport;
    std::shared_ptr<apache::thrift::protocol::TBinaryProtocol> protocol;

    std::shared_ptr<TProtocol> multiplexed(const std::string& serviceName) const;
};
ClientConnection connectTo(int port, const TransportStack& stack);

// ---- a server around a processor ----

// Serves one connection after another on 127.0.0.1 and a port chosen by the system, with one
// processor for all, or with a processor that the factory makes for each connection.
class LoopbackServer {
public:
    LoopbackServer(std::shared_ptr<apache::thrift::TProcessor> processor, TransportStack stack);
    LoopbackServer(std::shared_ptr<apache::thrift::TProcessorFactory> factory, TransportStack stack);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

private:
    void serve();

    std::shared_ptr<apache::thrift::TProcessor> processor_;
    std::shared_ptr<apache::thrift::TProcessorFactory> factory_;
    TransportStack stack_;
    std::shared_ptr<apache::thrift::transport::TServerSocket> listener_;
    int port_;
    std::thread thread_;
};

// ---- a scripted peer ----

struct ReceivedCall {
    std::string name;
    TMessageType type;
    int32_t seqid;
};

// One accepted connection of the scripted peer, read and written without any buffering.
class PeerConnection {
public:
    explicit PeerConnection(std::shared_ptr<TTransport> socket);

    // Reads one whole message; throws TTransportException at the end of the stream.
    ReceivedCall readCall();
    // As readCall, but false at the end of the stream.
    bool tryReadCall(ReceivedCall& call);
    void send(const std::string& bytes);
    // True when the client closed its end: the next read finds the end of the stream.
    bool endOfStream();

private:
    std::shared_ptr<TTransport> socket_;
    apache::thrift::protocol::TBinaryProtocol protocol_;
};

// A raw TCP peer on 127.0.0.1 that runs a session script on each of `sessions` connections.
class ScriptedPeer {
public:
    using Session = std::function<void(PeerConnection& connection, int index)>;

    ScriptedPeer(int sessions, Session session);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    // Waits until every session has run; returns the failures met inside the sessions.
    std::vector<std::string> finish();

private:
    void serve(int sessions);

    Session session_;
    std::mutex mutex_;
    std::vector<std::string> failures_;
    std::shared_ptr<apache::thrift::transport::TServerSocket> listener_;
    int port_;
    std::thread thread_;
};

// ---- hand-built messages (binary protocol, strict headers) ----

std::string message(const std::string& name, TMessageType type, int32_t seqid,
                    const std::function<void(TProtocol&)>& body);
std::string reply(const std::string& name, int32_t seqid, const model::ResponseContext& success);
// A reply whose result structure lacks `success`.
std::string replyWithoutResult(const std::string& name, int32_t seqid);
std::string exceptionReply(const std::string& name, int32_t seqid,
                           const apache::thrift::TApplicationException& failure);
// A reply to login whose loginResponse carries resultCode.
std::string loginReply(const std::string& name, int32_t seqid, int32_t resultCode);
std::string callMessage(const std::string& name, int32_t seqid);

// ---- envelopes seen without their types ----

struct EnvelopeField {
    int16_t id;
    int32_t resultCode; // field 1 of the member, when it is an i32
    std::string text;   // the first string field of the member
};
std::vector<EnvelopeField> fieldsOf(const model::RequestContext& envelope);
std::vector<EnvelopeField> fieldsOf(const model::ResponseContext& envelope);
std::vector<int16_t> idsOf(const std::vector<EnvelopeField>& fields);

// A response envelope whose field `id` carries only resultCode (every Response structure starts
// with a required i32 resultCode and has nothing else required).
model::ResponseContext responseWithField(int16_t id, int32_t resultCode);

// ---- a handler that answers every method ----

// The echoed result code of field n is kEchoBase + n.
constexpr int32_t kEchoBase = 1000;

// Answers a call with, for each field present in the request, the response field of that id.
void echo(model::ResponseContext& response, const model::RequestContext& request);

#define QV_TEST_ECHO_METHOD(Service, method)                                                                 \
    void method(::qv::rpc::model::ResponseContext& _return, const ::qv::rpc::model::RequestContext& request) \
        override {                                                                                           \
        echo(_return, request);                                                                              \
    }

// Every service but print management, whose getJobStatus has the signature of the print service's.
class EchoHandler : virtual public UserServerIf,
                    virtual public SecurityServerIf,
                    virtual public LoggerServerIf,
                    virtual public ProxyServerIf,
                    virtual public FactoryServerIf,
                    virtual public ScanServerIf,
                    virtual public DeviceServerIf,
                    virtual public PrintServerIf,
                    virtual public SystemServerIf {
public:
    QV_RPC_USER_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_SECURITY_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_LOG_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_LOGGER_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_PROXY_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_FACTORY_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_SCAN_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_DEVICE_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_PRINT_SERVER_METHODS(QV_TEST_ECHO_METHOD)
    QV_RPC_SYSTEM_SERVER_METHODS(QV_TEST_ECHO_METHOD)
};

class PrintManagementEchoHandler : public PrintManagementServerIf {
public:
    QV_RPC_PRINT_MANAGEMENT_SERVER_METHODS(QV_TEST_ECHO_METHOD)
};

// Records every event-handler hook as "hook name", in order.
class RecordingEventHandler : public apache::thrift::TProcessorEventHandler {
public:
    void* getContext(const char* fnName, void* serverContext) override;
    void freeContext(void* ctx, const char* fnName) override;
    void preRead(void* ctx, const char* fnName) override;
    void postRead(void* ctx, const char* fnName, uint32_t bytes) override;
    void preWrite(void* ctx, const char* fnName) override;
    void postWrite(void* ctx, const char* fnName, uint32_t bytes) override;
    void handlerError(void* ctx, const char* fnName) override;

    std::vector<std::string> events() const;
    // The events once at least count have been recorded: a server records its last hooks after
    // the reply has left, so the client may see the reply first.
    std::vector<std::string> waitForEvents(size_t count) const;
    void clear();

private:
    void record(const char* hook, const char* fnName);

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<std::string> events_;
};

// Every processor behind one multiplexed processor, under the names the programs use ("UserService",
// ...) and, for the services no program calls, "LoggerService", "ProxyService" and "ScanService".
std::shared_ptr<apache::thrift::TMultiplexedProcessor>
allServicesProcessor(const std::shared_ptr<apache::thrift::TProcessorEventHandler>& events);

} // namespace test
} // namespace rpc
} // namespace qv

#endif
