#include "SyncServiceClient.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransport.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;

namespace qv {
namespace rpc {

namespace {

enum class CallStatus { Pending, Done, Failed };

// Shared by the caller and the worker, so that neither outlives what the other still touches.
struct CallState {
    std::mutex mutex;
    std::condition_variable finished;
    CallStatus status = CallStatus::Pending;
};

// Joins the worker on every way out of a call.
class WorkerJoiner {
public:
    explicit WorkerJoiner(std::thread& worker) : worker_(worker) {}
    ~WorkerJoiner() {
        if (worker_.joinable()) {
            worker_.join();
        }
    }
    WorkerJoiner(const WorkerJoiner&) = delete;
    WorkerJoiner& operator=(const WorkerJoiner&) = delete;

private:
    std::thread& worker_;
};

} // namespace

SyncServiceClient::SyncServiceClient(std::shared_ptr<TProtocol> iprot, std::shared_ptr<TProtocol> oprot,
                                     int32_t timeoutSeconds)
    : piprot_(std::move(iprot)), poprot_(std::move(oprot)), iprot_(piprot_.get()), oprot_(poprot_.get()),
      seqid_(0), timeout_(timeoutSeconds) {}

void SyncServiceClient::call(const std::function<void()>& exchange) {
    if (timeout_ <= 0) {
        // Such a call could only fail, and only after the printer had acted on it: send nothing.
        closeTransports();
        throw std::runtime_error(kCallFailedMessage);
    }

    auto state = std::make_shared<CallState>();
    std::thread worker;
    WorkerJoiner joiner(worker);
    std::unique_lock<std::mutex> hold(state->mutex);

    // The worker keeps the mutex for the whole exchange, so the deadline never cuts a call short:
    // it only decides, once the wait is over, whether a finished call still counts.
    worker = std::thread([state, &exchange] {
        try {
            std::lock_guard<std::mutex> lock(state->mutex);
            try {
                exchange();
                state->status = CallStatus::Done;
            } catch (...) {
                state->status = CallStatus::Failed;
            }
        } catch (...) {
            // The mutex could not be taken: the call stays pending and fails at its deadline.
        }
        state->finished.notify_all();
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    state->finished.wait_until(hold, deadline, [&state] { return state->status != CallStatus::Pending; });
    const bool succeeded = state->status == CallStatus::Done && std::chrono::steady_clock::now() < deadline;
    if (!succeeded) {
        // Still pending means the worker has not begun: it will fail on the closed transports.
        closeTransports();
    }
    hold.unlock();
    worker.join();
    if (!succeeded) {
        throw std::runtime_error(kCallFailedMessage);
    }
}

void SyncServiceClient::writeCallBegin(const char* method) {
    ++seqid_;
    oprot_->writeMessageBegin(method, apache::thrift::protocol::T_CALL, seqid_);
}

void SyncServiceClient::writeCallEnd() {
    oprot_->writeMessageEnd();
    oprot_->getTransport()->writeEnd();
    oprot_->getTransport()->flush();
}

void SyncServiceClient::awaitReply(const char* method) {
    std::string name;
    TMessageType type = apache::thrift::protocol::T_REPLY;
    int32_t seqid = 0;
    for (;;) {
        iprot_->readMessageBegin(name, type, seqid);
        if (seqid != seqid_) {
            skipMessage();
            continue;
        }
        if (type == apache::thrift::protocol::T_EXCEPTION) {
            TApplicationException failure;
            failure.read(iprot_);
            iprot_->readMessageEnd();
            iprot_->getTransport()->readEnd();
            throw failure;
        }
        if (type == apache::thrift::protocol::T_REPLY && name == method) {
            return;
        }
        skipMessage();
    }
}

void SyncServiceClient::finishReply(const char* method, bool hasResult) {
    iprot_->readMessageEnd();
    iprot_->getTransport()->readEnd();
    if (!hasResult) {
        throw TApplicationException(TApplicationException::MISSING_RESULT,
                                    std::string(method) + " failed: unknown result");
    }
}

void SyncServiceClient::skipMessage() {
    iprot_->skip(apache::thrift::protocol::T_STRUCT);
    iprot_->readMessageEnd();
    iprot_->getTransport()->readEnd();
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
