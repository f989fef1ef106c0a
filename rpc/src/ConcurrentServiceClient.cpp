/*
 * Finds the reply belonging to one call on a connection shared by several threads. receiveReply()
 * holds the receive sentry and calls awaitReply(), which takes message headers from the shared
 * sync object or the wire until its own sequence id appears. It then leaves the body for
 * receiveReply() to read, or throws the server's exception.
 */
#include "ConcurrentServiceClient.h"

#include <thrift/transport/TTransport.h>

#include <string>
#include <utility>

using apache::thrift::TApplicationException;
using apache::thrift::async::TConcurrentClientSyncInfo;
using apache::thrift::async::TConcurrentRecvSentry;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;

namespace qv {
namespace rpc {

// The raw pointers come from the members, since the parameters are already moved from; piprot_ and
// poprot_ must stay declared before them.
ConcurrentServiceClient::ConcurrentServiceClient(std::shared_ptr<TProtocol> iprot,
                                                 std::shared_ptr<TProtocol> oprot,
                                                 std::shared_ptr<TConcurrentClientSyncInfo> sync)
    : piprot_(std::move(iprot)), poprot_(std::move(oprot)), iprot_(piprot_.get()), oprot_(poprot_.get()),
      sync_(std::move(sync)) {}

void ConcurrentServiceClient::awaitReply(const char* method, int32_t seqid, TConcurrentRecvSentry& sentry) {
    std::string name;
    TMessageType type = apache::thrift::protocol::T_REPLY;
    int32_t replySeqid = 0;
    for (;;) {
        // A header already read by another thread must not be read again.
        if (!sync_->getPending(name, type, replySeqid)) {
            iprot_->readMessageBegin(name, type, replySeqid);
        }
        if (replySeqid != seqid) {
            // Another call's message: its owner reads the body.
            sync_->updatePending(name, type, replySeqid);
            sync_->waitForWork(seqid);
            continue;
        }
        if (type == apache::thrift::protocol::T_EXCEPTION) {
            TApplicationException failure;
            failure.read(iprot_);
            iprot_->readMessageEnd();
            iprot_->getTransport()->readEnd();
            // The exception was read completely, so the connection is still in step and remains
            // usable after the throw.
            sentry.commit();
            throw failure;
        }
        if (type == apache::thrift::protocol::T_REPLY && name == method) {
            return;
        }
        iprot_->skip(apache::thrift::protocol::T_STRUCT);
        iprot_->readMessageEnd();
        iprot_->getTransport()->readEnd();
    }
}

TApplicationException ConcurrentServiceClient::missingResult(const char* method) {
    return TApplicationException(TApplicationException::MISSING_RESULT,
                                 std::string(method) + " failed: unknown result");
}

} // namespace rpc
} // namespace qv
