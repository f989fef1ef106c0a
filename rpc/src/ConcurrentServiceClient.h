#ifndef QV_RPC_CONCURRENTSERVICECLIENT_H
#define QV_RPC_CONCURRENTSERVICECLIENT_H

#include "Model_types.h"

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>

namespace qv {
namespace rpc {

// The thread-safe call shared by every concurrent service client: any number of threads may call
// over one connection. Sequence ids, the serialising of writes and reads, and the hand-over of a
// reply read by one thread to the thread that owns it lie in the shared TConcurrentClientSyncInfo.
// Failures reach the caller as thrown; nothing is closed and there is no deadline.
class ConcurrentServiceClient {
public:
    std::shared_ptr<::apache::thrift::protocol::TProtocol> getInputProtocol() { return piprot_; }
    std::shared_ptr<::apache::thrift::protocol::TProtocol> getOutputProtocol() { return poprot_; }

protected:
    ConcurrentServiceClient(std::shared_ptr<::apache::thrift::protocol::TProtocol> iprot,
                            std::shared_ptr<::apache::thrift::protocol::TProtocol> oprot,
                            std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync);
    ~ConcurrentServiceClient() = default;
    ConcurrentServiceClient(const ConcurrentServiceClient&) = delete;
    ConcurrentServiceClient& operator=(const ConcurrentServiceClient&) = delete;

    template <class Pargs> int32_t sendCall(const char* method, const model::RequestContext& request) {
        const int32_t seqid = sync_->generateSeqId();
        ::apache::thrift::async::TConcurrentSendSentry sentry(sync_.get());
        oprot_->writeMessageBegin(method, ::apache::thrift::protocol::T_CALL, seqid);
        Pargs args;
        args.request = &request;
        args.write(oprot_);
        oprot_->writeMessageEnd();
        oprot_->getTransport()->writeEnd();
        oprot_->getTransport()->flush();
        sentry.commit();
        return seqid;
    }

    template <class Presult>
    void receiveReply(const char* method, model::ResponseContext& result, int32_t seqid) {
        ::apache::thrift::async::TConcurrentRecvSentry sentry(sync_.get(), seqid);
        awaitReply(method, seqid, sentry);
        Presult reply;
        reply.success = &result;
        reply.read(iprot_);
        iprot_->readMessageEnd();
        iprot_->getTransport()->readEnd();
        if (!reply.__isset.success) {
            // Left uncommitted: the library then treats the connection as out of step.
            throw missingResult(method);
        }
        sentry.commit();
    }

    std::shared_ptr<::apache::thrift::protocol::TProtocol> piprot_;
    std::shared_ptr<::apache::thrift::protocol::TProtocol> poprot_;
    ::apache::thrift::protocol::TProtocol* iprot_;
    ::apache::thrift::protocol::TProtocol* oprot_;
    std::shared_ptr<::apache::thrift::async::TConcurrentClientSyncInfo> sync_;

private:
    // Returns with the body of the reply to seqid next on iprot_; other calls' messages are parked
    // for their owners, foreign messages under this seqid are skipped, an exception reply is thrown.
    void awaitReply(const char* method, int32_t seqid,
                    ::apache::thrift::async::TConcurrentRecvSentry& sentry);
    static ::apache::thrift::TApplicationException missingResult(const char* method);
};

} // namespace rpc
} // namespace qv

// Declares one method of a concurrent client: the call and its two halves. The bodies are compiled
// once, into libqv-rpc (ServiceClients.cpp).
#define QV_CONCURRENT_CLIENT_METHOD_DECLARATION(Service, method)                                             \
    void method(::qv::rpc::model::ResponseContext& _return, const ::qv::rpc::model::RequestContext& request) \
        override;                                                                                            \
    int32_t send_##method(const ::qv::rpc::model::RequestContext& request);                                  \
    void recv_##method(::qv::rpc::model::ResponseContext& _return, const int32_t seqid);

#endif
