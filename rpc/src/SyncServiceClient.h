#ifndef QV_RPC_SYNCSERVICECLIENT_H
#define QV_RPC_SYNCSERVICECLIENT_H

#include "Model_types.h"

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace rpc {

// Lets one thread end the calls that another makes, at once and as their deadline does (the link is
// shut down): for a program that quits while a call waits. Calls of a thread answer to the cut in
// whose Scope they are made; once cut, a call under way fails (as soon as its request is whole on the
// link, or after kSendGrace) and a later one fails before any byte of it is sent. A cut holds nothing
// that owns a call's link: the link ends on the call's thread or its owner's, never on the cutting one.
class CallCut {
public:
    // Any thread; again and again does no harm.
    void cut();
    bool isCut() const;

    class Scope {
    public:
        explicit Scope(std::shared_ptr<CallCut> cut);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<CallCut> previous_;
    };

    // The cut the calls of this thread answer to, or null.
    static std::shared_ptr<CallCut> current();

private:
    friend class SyncServiceClient;
    // wake runs on cut, at once when already cut; false when it was. Until forget(id).
    bool watch(uint64_t id, std::function<void()> wake);
    void forget(uint64_t id);

    mutable std::mutex mutex_;
    bool cut_ = false;
    std::vector<std::pair<uint64_t, std::function<void()>>> watching_;
};

// The synchronous call shared by every service client of the system. Each call carries a
// sequence id, 1 to 2^31 - 1, that no other call of the process carries within 2^31 - 1 calls;
// the count starts at a random value in each process, so that a late reply to an earlier run of
// the program is told apart too. A call reads past every message that is not its reply.
//
// Over a stack that keeps a whole message until its flush (the security transports), the request
// is written into the stack on the caller's thread; a worker thread then sends it and reads the
// reply, and the caller waits for it with a deadline of timeout_ seconds. Elsewhere the worker
// writes the request too, from its own copy. At the deadline the caller shuts the link down (see
// setLinkShutdown), which ends the worker's exchange, and waits kWorkerEndWait for the worker.
// Any failure closes both transports, on the worker's thread, and surfaces as
// std::runtime_error(kCallFailedMessage), as RanOut where the deadline or a cut ended the call; a
// worker that outlives the wait surfaces as LeftBehind and keeps the stack until it has closed it.
// A call that had to pass over an earlier call's reply closes the transports after it, since the
// link may hold more of those, and tells what it passed over (setReportPassedOver).
// One client makes one call at a time.
class SyncServiceClient {
    struct CallState;

public:
    static constexpr int32_t kDefaultTimeoutSeconds = 60;
    static constexpr const char* kCallFailedMessage = "Timeout or IOError";
    // How long a caller waits for the worker once it has shut the link down: sockets wake at once,
    // a USB transfer already handed to libusb ends by its own 10 s limit. The worker's close of
    // the failed link falls within it.
    static constexpr std::chrono::milliseconds kWorkerEndWait{12000};

    // A call that ended at its deadline or by a cut, not by a failure of its exchange: the printer
    // may still answer it, and a link that carries calls in order would put that answer before the
    // next call's.
    class RanOut : public std::runtime_error {
    public:
        RanOut() : std::runtime_error(kCallFailedMessage) {}
    };

    // A failed call whose worker was still at work when its caller stopped waiting: the worker
    // still uses the link, and closes it when it returns. Whoever hands the link out again waits
    // for that (whenEnded) instead of closing it.
    class LeftBehind : public RanOut {
    public:
        explicit LeftBehind(std::shared_ptr<CallState> call);
        // Runs then once the worker has returned and closed the link: on this thread when it has
        // already, otherwise on the worker's thread.
        void whenEnded(std::function<void()> then) const;

    private:
        std::shared_ptr<CallState> call_;
    };

    std::shared_ptr<::apache::thrift::protocol::TProtocol> getInputProtocol() { return piprot_; }
    std::shared_ptr<::apache::thrift::protocol::TProtocol> getOutputProtocol() { return poprot_; }

    // How the caller ends an exchange under way at the deadline: a function that wakes the worker
    // from its reads and writes without freeing what it uses (for the system's transports,
    // shutdownLink of libvarnock) and returns whether it could. The default knows Thrift's
    // buffered and framed transports over a TCP socket. Where the link cannot be shut down, the
    // caller waits for the exchange to end by its transports' own time limits, as the worker
    // still uses them.
    void setLinkShutdown(std::function<bool()> shutdown) { linkShutdown_ = std::move(shutdown); }

    // The deadline of the calls made from now on, in seconds.
    void setTimeout(int32_t seconds) { timeout_ = seconds; }

    // A question the caller asks while it waits (every kAbandonPoll): once it answers true the call
    // ends as at its deadline, its link shut. A request still on its way gets kSendGrace to go out
    // whole first, so that a link cut for a cancel carries no half message.
    // A call that starts while it holds is not made: it fails before any byte of it is sent.
    void setAbandonWhen(std::function<bool()> abandon) { abandonWhen_ = std::move(abandon); }
    // The latest end of the calls made from now on, asked at the start of each: the earlier of it
    // and timeout_ is the call's deadline. An empty time point sets none; one already past fails
    // the call before any byte of it is sent.
    void setEndBy(std::function<std::chrono::steady_clock::time_point()> endBy) { endBy_ = std::move(endBy); }
    // Told, on the caller's thread once the call has ended, the messages a call passed over before
    // its reply (another call's late reply): what they were, in one line.
    void setReportPassedOver(std::function<void(const std::string&)> report) {
        reportPassedOver_ = std::move(report);
    }
    static constexpr std::chrono::milliseconds kAbandonPoll{50};
    static constexpr std::chrono::milliseconds kSendGrace{2000};

    // Whether a call left behind still works on transport (one of its protocols' transports): a
    // call on it fails at once, sending nothing, until that worker has closed it. Stacks that share
    // a lower layer (two security transports on one USB socket) are their user's to keep apart.
    static bool heldByLeftBehind(const ::apache::thrift::transport::TTransport* transport);

    // Counts the sequence ids from a new random start, as a new run of the program does.
    static void startSequenceAnew();
    // Counts them from first (1 to 2^31 - 1): the next call carries first. Throws
    // std::invalid_argument for a value below 1.
    static void startSequenceAt(int32_t first);

    // What one call's worker works on: the stack it holds, and nothing of its caller's.
    struct Exchange {
        std::shared_ptr<::apache::thrift::protocol::TProtocol> input;
        std::shared_ptr<::apache::thrift::protocol::TProtocol> output;
        const char* method = "";
        int32_t seqid = 0;
        // The worker's copy of the request, where it could not be written on the caller's thread.
        std::unique_ptr<model::RequestContext> request;
        model::ResponseContext response;
        // A message of an earlier call came before the reply.
        bool passedOverForeign = false;
        // Those messages, as "name (sequence id N)", the first few of them, and their count.
        std::string passedOver;
        int passedOverCount = 0;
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
        call(method, result, request, &writeMessage<Pargs>, &readReply<Presult>);
    }

    // The two halves without the worker and the deadline, on the client's own protocols.
    template <class Pargs> void sendCall(const char* method, const model::RequestContext& request) {
        lastSeqid_ = nextSequenceId();
        writeMessage<Pargs>(*oprot_, method, lastSeqid_, request);
        oprot_->getTransport()->flush();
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
    using MessageWriter = void (*)(::apache::thrift::protocol::TProtocol&, const char*, int32_t,
                                   const model::RequestContext&);
    using ReplyReader = void (*)(Exchange&);

    // Process-wide: the wrappers make a client per call, and several share one link.
    static int32_t nextSequenceId();

    void call(const char* method, model::ResponseContext& result, const model::RequestContext& request,
              MessageWriter write, ReplyReader read);
    static void runExchange(CallState& state, MessageWriter write, ReplyReader read);

    // The whole call message, up to the transport's writeEnd; the flush sends it.
    template <class Pargs>
    static void writeMessage(::apache::thrift::protocol::TProtocol& out, const char* method, int32_t seqid,
                             const model::RequestContext& request) {
        out.writeMessageBegin(method, ::apache::thrift::protocol::T_CALL, seqid);
        Pargs args;
        args.request = &request;
        args.write(&out);
        out.writeMessageEnd();
        out.getTransport()->writeEnd();
    }
    template <class Presult> static void readReply(Exchange& exchange) {
        awaitReply(exchange);
        Presult reply;
        reply.success = &exchange.response;
        reply.read(exchange.input.get());
        finishReply(*exchange.input, exchange.method, reply.__isset.success);
    }

    // Returns with the body of this call's reply next on the input; throws an exception reply as read.
    static void awaitReply(Exchange& exchange);
    static void finishReply(::apache::thrift::protocol::TProtocol& in, const char* method, bool hasResult);
    static void skipMessage(::apache::thrift::protocol::TProtocol& in);
    static void notePassedOver(Exchange& exchange, const std::string& name, int32_t seqid);
    static void closeTransports(::apache::thrift::protocol::TProtocol& in,
                                ::apache::thrift::protocol::TProtocol& out) noexcept;
    void closeTransports() noexcept { closeTransports(*iprot_, *oprot_); }
    bool shutDownLink() noexcept;

    int32_t lastSeqid_ = 0;
    std::function<bool()> linkShutdown_;
    std::function<bool()> abandonWhen_;
    std::function<std::chrono::steady_clock::time_point()> endBy_;
    std::function<void(const std::string&)> reportPassedOver_;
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
