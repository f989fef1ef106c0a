#ifndef QV_RPC_SYNCSERVICECLIENT_H
#define QV_RPC_SYNCSERVICECLIENT_H

#include "Model_types.h"

#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace qv {
namespace rpc {

// The synchronous call shared by every service client of the system. Each call carries a fresh
// sequence id from the client's counter, reads past every message that is not its reply, and
// runs on a worker thread that the caller waits for with a deadline of timeout_ seconds. Any
// failure closes both transports and surfaces as std::runtime_error(kCallFailedMessage).
// One client makes one call at a time.
class SyncServiceClient {
public:
    static constexpr int32_t kDefaultTimeoutSeconds = 60;
    static constexpr const char* kCallFailedMessage = "Timeout or IOError";

    std::shared_ptr<::apache::thrift::protocol::TProtocol> getInputProtocol() { return piprot_; }
    std::shared_ptr<::apache::thrift::protocol::TProtocol> getOutputProtocol() { return poprot_; }

protected:
    SyncServiceClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                      std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot, int32_t timeoutSeconds);
    ~SyncServiceClient() = default;
    SyncServiceClient(const SyncServiceClient&) = delete;
    SyncServiceClient& operator=(const SyncServiceClient&) = delete;

    // Runs exchange (one send and its receive) on a worker thread under the deadline.
    void call(const std::function<void()>& exchange);

    template <class Pargs> void sendCall(const char* method, const model::RequestContext& request) {
        writeCallBegin(method);
        Pargs args;
        args.request = &request;
        args.write(oprot_);
        writeCallEnd();
    }

    // The reply is read straight into the caller's envelope: fields the reply lacks keep their values.
    template <class Presult> void receiveReply(const char* method, model::ResponseContext& result) {
        awaitReply(method);
        Presult reply;
        reply.success = &result;
        reply.read(iprot_);
        finishReply(method, reply.__isset.success);
    }

    std::shared_ptr<::apache::thrift::protocol::TProtocol> piprot_;
    std::shared_ptr<::apache::thrift::protocol::TProtocol> poprot_;
    ::apache::thrift::protocol::TProtocol* iprot_;
    ::apache::thrift::protocol::TProtocol* oprot_;
    int32_t seqid_;
    int32_t timeout_;

private:
    void writeCallBegin(const char* method);
    void writeCallEnd();
    // Returns with the body of this call's reply next on iprot_; throws an exception reply as read.
    void awaitReply(const char* method);
    void finishReply(const char* method, bool hasResult);
    void skipMessage();
    void closeTransports() noexcept;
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
