#include "SyncServiceClient.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransport.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TTransport;

namespace qv {
namespace rpc {

namespace {

enum class CallStatus { Pending, Done, Failed };

// Shared by the caller and the worker, so that neither outlives what the other still touches.
// The mutex guards the status only: the worker takes it to report, never across the exchange.
struct CallState {
    std::mutex mutex;
    std::condition_variable finished;
    CallStatus status = CallStatus::Pending;
    SyncServiceClient::Exchange exchange;
};

// Thrift's own stacks: buffered or framed transports over a TCP socket.
bool shutDownThriftSocket(TTransport* transport) {
    using namespace apache::thrift::transport;
    while (transport != nullptr) {
        if (auto* buffered = dynamic_cast<TBufferedTransport*>(transport)) {
            transport = buffered->getUnderlyingTransport().get();
        } else if (auto* framed = dynamic_cast<TFramedTransport*>(transport)) {
            transport = framed->getUnderlyingTransport().get();
        } else if (auto* socket = dynamic_cast<TSocket*>(transport)) {
            const THRIFT_SOCKET fd = socket->getSocketFD();
            if (fd != THRIFT_INVALID_SOCKET) {
                ::shutdown(fd, SHUT_RDWR);
            }
            return true;
        } else {
            return false;
        }
    }
    return false;
}

} // namespace

SyncServiceClient::SyncServiceClient(std::shared_ptr<TProtocol> iprot, std::shared_ptr<TProtocol> oprot,
                                     int32_t timeoutSeconds)
    : piprot_(std::move(iprot)), poprot_(std::move(oprot)), iprot_(piprot_.get()), oprot_(poprot_.get()),
      timeout_(timeoutSeconds) {}

int32_t SyncServiceClient::nextSequenceId() {
    static std::atomic<uint32_t> issued{0};
    // 1 to 2^31 - 1, then again from 1.
    return static_cast<int32_t>(issued.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFFu) + 1;
}

void SyncServiceClient::call(const char* method, model::ResponseContext& result,
                             const model::RequestContext& request, void (*exchange)(Exchange&)) {
    if (timeout_ <= 0) {
        // Such a call could only fail, and only after the printer had acted on it: send nothing.
        closeTransports();
        throw std::runtime_error(kCallFailedMessage);
    }

    auto state = std::make_shared<CallState>();
    state->exchange.input = piprot_;
    state->exchange.output = poprot_;
    state->exchange.method = method;
    state->exchange.seqid = nextSequenceId();
    state->exchange.request = request;
    state->exchange.response = result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);

    std::thread worker([state, exchange] {
        CallStatus status = CallStatus::Done;
        try {
            exchange(state->exchange);
        } catch (...) {
            status = CallStatus::Failed;
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->status = status;
        }
        state->finished.notify_all();
    });

    const auto ended = [&state] { return state->status != CallStatus::Pending; };
    std::unique_lock<std::mutex> hold(state->mutex);
    bool workerEnded = state->finished.wait_until(hold, deadline, ended);
    const bool succeeded = workerEnded && state->status == CallStatus::Done;
    if (!workerEnded) {
        hold.unlock();
        if (shutDownLink()) {
            hold.lock();
            workerEnded = state->finished.wait_for(hold, kWorkerEndWait, ended);
        } else {
            // Nothing wakes the worker: its transports' own limits end the exchange.
            hold.lock();
            state->finished.wait(hold, ended);
            workerEnded = true;
        }
    }
    hold.unlock();
    if (!workerEnded) {
        // It ends on the shut link; what it uses is its own. The transports are left to the
        // link's owner, who closes them once it no longer needs the worker's stack.
        worker.detach();
        throw std::runtime_error(kCallFailedMessage);
    }
    worker.join();
    if (!succeeded) {
        closeTransports();
        throw std::runtime_error(kCallFailedMessage);
    }
    result = std::move(state->exchange.response);
    if (state->exchange.passedOverForeign) {
        // An earlier call's answer came first; more of them may wait on the link.
        closeTransports();
    }
}

void SyncServiceClient::writeCallBegin(TProtocol& out, const char* method, int32_t seqid) {
    out.writeMessageBegin(method, apache::thrift::protocol::T_CALL, seqid);
}

void SyncServiceClient::writeCallEnd(TProtocol& out) {
    out.writeMessageEnd();
    out.getTransport()->writeEnd();
    out.getTransport()->flush();
}

void SyncServiceClient::awaitReply(Exchange& exchange) {
    TProtocol& in = *exchange.input;
    std::string name;
    TMessageType type = apache::thrift::protocol::T_REPLY;
    int32_t seqid = 0;
    for (;;) {
        in.readMessageBegin(name, type, seqid);
        if (seqid != exchange.seqid) {
            exchange.passedOverForeign = true;
            skipMessage(in);
            continue;
        }
        if (type == apache::thrift::protocol::T_EXCEPTION) {
            TApplicationException failure;
            failure.read(&in);
            in.readMessageEnd();
            in.getTransport()->readEnd();
            throw failure;
        }
        if (type == apache::thrift::protocol::T_REPLY && name == exchange.method) {
            return;
        }
        exchange.passedOverForeign = true;
        skipMessage(in);
    }
}

void SyncServiceClient::finishReply(TProtocol& in, const char* method, bool hasResult) {
    in.readMessageEnd();
    in.getTransport()->readEnd();
    if (!hasResult) {
        throw TApplicationException(TApplicationException::MISSING_RESULT,
                                    std::string(method) + " failed: unknown result");
    }
}

void SyncServiceClient::skipMessage(TProtocol& in) {
    in.skip(apache::thrift::protocol::T_STRUCT);
    in.readMessageEnd();
    in.getTransport()->readEnd();
}

bool SyncServiceClient::shutDownLink() noexcept {
    try {
        if (linkShutdown_) {
            return linkShutdown_();
        }
        const bool input = shutDownThriftSocket(iprot_->getTransport().get());
        const bool output = oprot_ == iprot_ || shutDownThriftSocket(oprot_->getTransport().get());
        return input && output;
    } catch (...) {
        return false;
    }
}

void SyncServiceClient::closeTransports() noexcept {
    for (TProtocol* protocol : {iprot_, oprot_}) {
        try {
            protocol->getTransport()->close();
        } catch (...) {
            // The call has failed already; a transport that will not close changes nothing.
        }
    }
}

} // namespace rpc
} // namespace qv
