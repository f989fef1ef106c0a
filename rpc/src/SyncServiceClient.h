#ifndef QV_RPC_SYNCSERVICECLIENT_H
#define QV_RPC_SYNCSERVICECLIENT_H

#include "Model_types.h"

#include <thrift/protocol/TProtocol.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv {
namespace rpc {

// The synchronous call shared by every service client of the system. Each call carries a
// sequence id that no other call of the process carries (until the count wraps after 2^31 calls),
// reads past every message that is not its reply, and runs on a worker thread that the caller
// waits for with a deadline of timeout_ seconds. At the deadline the caller shuts the link down
// (see setLinkShutdown), which ends the worker's exchange, and fails; the worker is waited for
// a short while and otherwise left to end on its own. Any failure closes both transports and
// surfaces as std::runtime_error(kCallFailedMessage); a call that had to pass over an earlier
// call's reply closes them after it, since the link may hold more of those.
// One client makes one call at a time.
class SyncServiceClient {
public:
    static constexpr int32_t kDefaultTimeoutSeconds = 60;
    static constexpr const char* kCallFailedMessage = "Timeout or IOError";
    // How long a caller waits for the worker once it has shut the link down: sockets wake at once,
    // a USB transfer already handed to libusb ends by its own 10 s limit.
    static constexpr std::chrono::milliseconds kWorkerEndWait{12000};

    std::shared_ptr<::apache::thrift::protocol::TProtocol> getInputProtocol() { return piprot_; }
    std::shared_ptr<::apache::thrift::protocol::TProtocol> getOutputProtocol() { return poprot_; }

    // How the caller ends an exchange under way at the deadline: a function that wakes the worker
    // from its reads and writes without freeing what it uses (for the system's transports,
    // shutdownLink of libvarnock) and returns whether it could. The default knows Thrift's
    // buffered and framed transports over a TCP socket. Where the link cannot be shut down, the
    // caller waits for the exchange to end by its transports' own time limits, as the worker
    // still uses them.
    void setLinkShutdown(std::function<bool()> shutdown) { linkShutdown_ = std::move(shutdown); }

    // What one call's worker works on: all of it its own, so that a worker left behind at the
    // deadline touches nothing of its caller's.
    struct Exchange {
        std::shared_ptr<::apache::thrift::protocol::TProtocol> input;
        std::shared_ptr<::apache::thrift::protocol::TProtocol> output;
        const char* method = "";
        int32_t seqid = 0;
        model::RequestContext request;
        model::ResponseContext response;
        // A message of an earlier call came before the reply.
        bool passedOverForeign = false;
    };

protected:
    SyncServiceClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                      std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot, int32_t timeoutSeconds);
    ~SyncServiceClient() = default;
    SyncServiceClient(const SyncServiceClient&) = delete;
    SyncServiceClient& operator=(const SyncServiceClient&) = delete;

    // One deadline-bounded call: the request goes out under the method's name and the reply is
    // read into result (fields the reply lacks keep their values). result is written only when
    // the call succeeds.
    template <class Pargs, class Presult>
    void invoke(const char* method, model::ResponseContext& result, const model::RequestContext& request) {
        call(method, result, request, [](Exchange& exchange) {
            writeRequest<Pargs>(*exchange.output, exchange.method, exchange.seqid, exchange.request);
            readReply<Presult>(exchange);
        });
    }

    // The two halves without the worker and the deadline, on the client's own protocols.
    template <class Pargs> void sendCall(const char* method, const model::RequestContext& request) {
        lastSeqid_ = nextSequenceId();
        writeRequest<Pargs>(*oprot_, method, lastSeqid_, request);
    }
    template <class Presult> void receiveReply(const char* method, model::ResponseContext& result) {
        Exchange exchange;
        exchange.input = piprot_;
        exchange.method = method;
        exchange.seqid = lastSeqid_;
        exchange.response = result;
        readReply<Presult>(exchange);
        result = std::move(exchange.response);
    }

    std::shared_ptr<::apache::thrift::protocol::TProtocol> piprot_;
    std::shared_ptr<::apache::thrift::protocol::TProtocol> poprot_;
    ::apache::thrift::protocol::TProtocol* iprot_;
    ::apache::thrift::protocol::TProtocol* oprot_;
    int32_t timeout_;

private:
    // Process-wide: the wrappers make a client per call, and several share one link.
    static int32_t nextSequenceId();

    void call(const char* method, model::ResponseContext& result, const model::RequestContext& request,
              void (*exchange)(Exchange&));

    template <class Pargs>
    static void writeRequest(::apache::thrift::protocol::TProtocol& out, const char* method, int32_t seqid,
                             const model::RequestContext& request) {
        writeCallBegin(out, method, seqid);
        Pargs args;
        args.request = &request;
        args.write(&out);
        writeCallEnd(out);
    }
    template <class Presult> static void readReply(Exchange& exchange) {
        awaitReply(exchange);
        Presult reply;
        reply.success = &exchange.response;
        reply.read(exchange.input.get());
        finishReply(*exchange.input, exchange.method, reply.__isset.success);
    }

    static void writeCallBegin(::apache::thrift::protocol::TProtocol& out, const char* method, int32_t seqid);
    static void writeCallEnd(::apache::thrift::protocol::TProtocol& out);
    // Returns with the body of this call's reply next on the input; throws an exception reply as read.
    static void awaitReply(Exchange& exchange);
    static void finishReply(::apache::thrift::protocol::TProtocol& in, const char* method, bool hasResult);
    static void skipMessage(::apache::thrift::protocol::TProtocol& in);
    void closeTransports() noexcept;
    bool shutDownLink() noexcept;

    int32_t lastSeqid_ = 0;
    std::function<bool()> linkShutdown_;
};

} // namespace rpc
} // namespace qv

// Declares one method of a synchronous client: the deadline-bounded call and its two halves. The
// bodies are compiled once, into libqv-rpc (ServiceClients.cpp).
#define QV_SYNC_CLIENT_METHOD_DECLARATION(Service, method)                                                   \
    void method(::qv::rpc::model::ResponseContext& _return, const ::qv::rpc::model::RequestContext& request) \
        override;                                                                                            \
    void send_##method(const ::qv::rpc::model::RequestContext& request);                                     \
    void recv_##method(::qv::rpc::model::ResponseContext& _return);

#endif
