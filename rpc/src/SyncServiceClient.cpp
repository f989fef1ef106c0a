#include "SyncServiceClient.h"

#include "LinkControl.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransport.h>

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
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

// The highest sequence id; ids run 1 to kLastSequenceId, then again from 1.
constexpr uint32_t kLastSequenceId = 0x7FFFFFFF;

// The transports that workers left behind by their callers still use, once per such worker.
std::mutex heldMutex;
std::multiset<const apache::thrift::transport::TTransport*> heldTransports;

void holdTransports(const SyncServiceClient::Exchange& exchange) {
    std::lock_guard<std::mutex> lock(heldMutex);
    heldTransports.insert(exchange.input->getTransport().get());
    heldTransports.insert(exchange.output->getTransport().get());
}

void releaseTransports(const SyncServiceClient::Exchange& exchange) {
    std::lock_guard<std::mutex> lock(heldMutex);
    for (const auto* transport :
         {exchange.input->getTransport().get(), exchange.output->getTransport().get()}) {
        const auto found = heldTransports.find(transport);
        if (found != heldTransports.end()) {
            heldTransports.erase(found);
        }
    }
}

uint32_t randomStart() {
    uint32_t start = 0;
    if (getrandom(&start, sizeof start, 0) != static_cast<ssize_t>(sizeof start)) {
        start = std::random_device()();
    }
    return start % kLastSequenceId + 1;
}

// The id the next call takes, always within 1 to kLastSequenceId: the count itself comes round, so
// that no id repeats within kLastSequenceId calls, wherever it started. A run of the program starts
// where no earlier run is likely to have been.
std::atomic<uint32_t>& nextId() {
    static std::atomic<uint32_t> id{randomStart()};
    return id;
}

} // namespace

namespace {

thread_local std::shared_ptr<CallCut> currentCut;
std::atomic<uint64_t> watchIds{0};

} // namespace

void CallCut::cut() {
    std::vector<std::pair<uint64_t, std::function<void()>>> wakes;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        cut_ = true;
        wakes.swap(watching_);
    }
    for (auto& wake : wakes) {
        wake.second();
    }
}

bool CallCut::isCut() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return cut_;
}

bool CallCut::watch(uint64_t id, std::function<void()> wake) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!cut_) {
            watching_.emplace_back(id, std::move(wake));
            return true;
        }
    }
    wake();
    return false;
}

void CallCut::forget(uint64_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto entry = watching_.begin(); entry != watching_.end(); ++entry) {
        if (entry->first == id) {
            watching_.erase(entry);
            return;
        }
    }
}

CallCut::Scope::Scope(std::shared_ptr<CallCut> cut) : previous_(std::move(currentCut)) {
    currentCut = std::move(cut);
}

CallCut::Scope::~Scope() {
    currentCut = std::move(previous_);
}

std::shared_ptr<CallCut> CallCut::current() {
    return currentCut;
}

// What a cut reaches of a call: it owns nothing of the exchange, so that the thread that cuts never
// becomes the last owner of the call's protocols and transports, however the call ends meanwhile.
namespace {
struct CallSignal {
    std::mutex mutex;
    std::condition_variable changed;
    // The call was cut (CallCut): the caller ends it as at its deadline.
    bool cut = false;
};
} // namespace

// Shared by the caller and the worker, so that neither outlives what the other still touches.
// The signal's mutex guards the fields below the exchange; nobody holds it across the exchange.
struct SyncServiceClient::CallState {
    Exchange exchange;
    const std::shared_ptr<CallSignal> signal = std::make_shared<CallSignal>();
    std::mutex& mutex = signal->mutex;
    std::condition_variable& finished = signal->changed;
    bool& cut = signal->cut;
    CallStatus status = CallStatus::Pending;
    // The request has gone out whole.
    bool sent = false;
    // The caller has stopped waiting: whatever the worker gets, the call has failed.
    bool expired = false;
    // The caller has left the worker behind: its transports are held until it ends.
    bool heldBack = false;
    std::function<void()> whenEnded;
};

SyncServiceClient::LeftBehind::LeftBehind(std::shared_ptr<CallState> call) : call_(std::move(call)) {}

void SyncServiceClient::LeftBehind::whenEnded(std::function<void()> then) const {
    {
        std::lock_guard<std::mutex> lock(call_->mutex);
        if (call_->status == CallStatus::Pending) {
            call_->whenEnded = std::move(then);
            return;
        }
    }
    then();
}

SyncServiceClient::SyncServiceClient(std::shared_ptr<TProtocol> iprot, std::shared_ptr<TProtocol> oprot,
                                     int32_t timeoutSeconds)
    : piprot_(std::move(iprot)), poprot_(std::move(oprot)), iprot_(piprot_.get()), oprot_(poprot_.get()),
      timeout_(timeoutSeconds) {}

bool SyncServiceClient::heldByLeftBehind(const apache::thrift::transport::TTransport* transport) {
    std::lock_guard<std::mutex> lock(heldMutex);
    return heldTransports.count(transport) > 0;
}

void SyncServiceClient::startSequenceAnew() {
    nextId() = randomStart();
}

void SyncServiceClient::startSequenceAt(int32_t first) {
    if (first < 1) {
        throw std::invalid_argument("a sequence id is at least 1");
    }
    nextId() = static_cast<uint32_t>(first);
}

int32_t SyncServiceClient::nextSequenceId() {
    std::atomic<uint32_t>& next = nextId();
    uint32_t id = next.load(std::memory_order_relaxed);
    while (!next.compare_exchange_weak(id, id == kLastSequenceId ? 1 : id + 1, std::memory_order_relaxed)) {
    }
    return static_cast<int32_t>(id);
}

void SyncServiceClient::call(const char* method, model::ResponseContext& result,
                             const model::RequestContext& request, MessageWriter write, ReplyReader read) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    if (endBy_) {
        const auto endBy = endBy_();
        if (endBy != std::chrono::steady_clock::time_point{}) {
            deadline = std::min(deadline, endBy);
        }
    }
    if (timeout_ <= 0 || deadline <= std::chrono::steady_clock::now() || (abandonWhen_ && abandonWhen_())) {
        // Such a call could only fail, and only after the printer had acted on it: send nothing.
        closeTransports();
        throw std::runtime_error(kCallFailedMessage);
    }
    if (heldByLeftBehind(iprot_->getTransport().get()) || heldByLeftBehind(oprot_->getTransport().get())) {
        // An earlier call's worker still sends from, and reads into, this stack's buffers.
        throw std::runtime_error(kCallFailedMessage);
    }

    auto state = std::make_shared<CallState>();
    Exchange& exchange = state->exchange;
    exchange.input = piprot_;
    exchange.output = poprot_;
    exchange.method = method;
    exchange.seqid = nextSequenceId();
    exchange.response = result;
    if (apache::thrift::transport::keepsWholeMessage(*oprot_->getTransport())) {
        // Memory only, and no copy of the request: a print job's blocks pass here one by one.
        try {
            write(*oprot_, method, exchange.seqid, request);
        } catch (...) {
            apache::thrift::transport::discardUnsent(*oprot_->getTransport());
            closeTransports();
            throw std::runtime_error(kCallFailedMessage);
        }
    } else {
        exchange.request = std::make_unique<model::RequestContext>(request);
    }

    // A call cut before it is sent is not sent at all.
    const std::shared_ptr<CallCut> cutter = CallCut::current();
    const uint64_t watchId = ++watchIds;
    // The cut holds only the call's signal: the call's state (and the link's protocols in it) ends
    // with the call, on its caller's or its worker's thread, never on the thread that cut it.
    if (cutter && !cutter->watch(watchId, [signal = state->signal] {
            {
                std::lock_guard<std::mutex> lock(signal->mutex);
                signal->cut = true;
            }
            signal->changed.notify_all();
        })) {
        apache::thrift::transport::discardUnsent(*oprot_->getTransport());
        closeTransports();
        throw std::runtime_error(kCallFailedMessage);
    }
    struct Unwatch {
        const std::shared_ptr<CallCut>& cutter;
        uint64_t id;
        ~Unwatch() {
            if (cutter) {
                cutter->forget(id);
            }
        }
    } unwatch{cutter, watchId};

    std::thread worker;
    try {
        worker = std::thread([state, write, read] { runExchange(*state, write, read); });
    } catch (...) {
        // The request written above would go out with the next flush or the close: it is dropped,
        // so that a call reported failed is never run.
        apache::thrift::transport::discardUnsent(*oprot_->getTransport());
        throw;
    }

    const auto ended = [&state] { return state->status != CallStatus::Pending; };
    std::unique_lock<std::mutex> hold(state->mutex);
    // A cut (CallCut) or the caller's own reason to give up (abandonWhen_, polled) ends the wait
    // as the deadline would, once the request has gone out whole or has had kSendGrace to do so: a
    // half-sent request would leave the stream unusable for the calls that end the job.
    bool workerEnded = false;
    bool abandoned = false;
    std::chrono::steady_clock::time_point abandonedAt{};
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto until = abandonWhen_ || abandoned ? std::min(deadline, now + kAbandonPoll) : deadline;
        if (state->finished.wait_until(hold, until, [&] { return ended() || (state->cut && !abandoned); }) &&
            ended()) {
            workerEnded = true;
            break;
        }
        const auto later = std::chrono::steady_clock::now();
        if (later >= deadline) {
            break;
        }
        if (!abandoned && (state->cut || (abandonWhen_ && abandonWhen_()))) {
            abandoned = true;
            abandonedAt = later;
        }
        if (abandoned && (state->sent || later - abandonedAt >= kSendGrace)) {
            break;
        }
    }
    if (!workerEnded) {
        state->expired = true;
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
    const bool succeeded = state->status == CallStatus::Done;
    const bool ranOut = state->expired;
    hold.unlock();
    if (!workerEnded) {
        // It ends on the shut link and closes it; until then the link is its own.
        hold.lock();
        if (state->status == CallStatus::Pending) {
            state->heldBack = true;
            holdTransports(state->exchange);
        }
        hold.unlock();
        worker.detach();
        throw LeftBehind(std::move(state));
    }
    worker.join();
    if (exchange.passedOverForeign && reportPassedOver_) {
        reportPassedOver_(
            std::string("the reply to ") + method + " came after " + exchange.passedOver +
            (succeeded ? ", which it passed over; the link is closed after it" : ", which it passed over"));
    }
    if (!succeeded) {
        if (ranOut) {
            throw RanOut();
        }
        throw std::runtime_error(kCallFailedMessage);
    }
    result = std::move(exchange.response);
    if (exchange.passedOverForeign) {
        // An earlier call's answer came first; more of them may wait on the link.
        closeTransports();
    }
}

void SyncServiceClient::runExchange(CallState& state, MessageWriter write, ReplyReader read) {
    Exchange& exchange = state.exchange;
    bool failed = false;
    try {
        if (exchange.request) {
            write(*exchange.output, exchange.method, exchange.seqid, *exchange.request);
        }
        exchange.output->getTransport()->flush();
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.sent = true;
        }
        read(exchange);
    } catch (...) {
        failed = true;
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!failed && !state.expired) {
        state.status = CallStatus::Done;
        lock.unlock();
        state.finished.notify_all();
        return;
    }
    lock.unlock();
    // Here, not on the caller's thread: a close may wait for a device's transfer, and the caller
    // waits no longer than its bound.
    closeTransports(*exchange.input, *exchange.output);
    lock.lock();
    state.status = CallStatus::Failed;
    std::function<void()> then = std::move(state.whenEnded);
    if (state.heldBack) {
        releaseTransports(exchange);
    }
    lock.unlock();
    state.finished.notify_all();
    if (then) {
        try {
            then();
        } catch (...) {
            // Nobody is left to tell on this thread; the link was closed above.
        }
    }
}

void SyncServiceClient::awaitReply(Exchange& exchange) {
    TProtocol& in = *exchange.input;
    std::string name;
    TMessageType type = apache::thrift::protocol::T_REPLY;
    int32_t seqid = 0;
    for (;;) {
        in.readMessageBegin(name, type, seqid);
        if (seqid != exchange.seqid) {
            notePassedOver(exchange, name, seqid);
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
        notePassedOver(exchange, name, seqid);
        skipMessage(in);
    }
}

void SyncServiceClient::notePassedOver(Exchange& exchange, const std::string& name, int32_t seqid) {
    // A few name the kind; a stream of them is told by its count.
    constexpr int kNamed = 3;
    if (exchange.passedOverCount < kNamed) {
        exchange.passedOver += (exchange.passedOverCount == 0 ? "" : ", ") + name.substr(0, 64) +
                               " (sequence id " + std::to_string(seqid) + ")";
    } else if (exchange.passedOverCount == kNamed) {
        exchange.passedOver += " and more";
    }
    ++exchange.passedOverCount;
    exchange.passedOverForeign = true;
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
        const bool input = apache::thrift::transport::shutdownLink(*iprot_->getTransport());
        const bool output =
            oprot_ == iprot_ || apache::thrift::transport::shutdownLink(*oprot_->getTransport());
        return input && output;
    } catch (...) {
        return false;
    }
}

void SyncServiceClient::closeTransports(TProtocol& in, TProtocol& out) noexcept {
    for (TProtocol* protocol : {&in, &out}) {
        try {
            protocol->getTransport()->close();
        } catch (...) {
            // The call has failed already; a transport that will not close changes nothing.
        }
    }
}

} // namespace rpc
} // namespace qv
