#include "TNonblockingUsbSocket.h"

#include "ring_buffer_s.h"

#include <thrift/TOutput.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <vector>

namespace apache {
namespace thrift {
namespace transport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval(10);
// Without progress for this long, flush gives up whatever the write time-out is.
constexpr std::chrono::nanoseconds kFlushStallLimit(2999999999);
// Longest sleep of a worker waiting on its ring; close wakes it sooner by interrupting the ring.
constexpr std::chrono::milliseconds kWorkerWait(1000);
// How long close waits for a worker to react before it signals the worker again.
constexpr std::chrono::milliseconds kResignalInterval(100);

} // namespace

// Set by the SIGINT handler in the thread that receives the signal. Initial-exec TLS lets the
// handler reach it without the allocation that a lazily created TLS block could need.
[[gnu::tls_model("initial-exec")]] static thread_local volatile sig_atomic_t quit = 0;

void quitSignalHandler(int) {
    quit = 1;
}

namespace {

void installQuitHandler() {
    struct sigaction action {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a worker blocked in a device call gets the call interrupted and sees its flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

// A worker inherits its creator's signal mask; with SIGINT blocked there, close could never stop it.
void unblockQuitSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void fail(TTransportException::TTransportExceptionType type, const char* message) {
    throw TTransportException(type, message);
}

} // namespace

TNonblockingUsbSocket::TNonblockingUsbSocket(std::shared_ptr<UsbDevice> device, int readTimeoutMs,
                                             int writeTimeoutMs, int ringSize)
    : device_(std::move(device)), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs),
      ringSize_(ringSize), flushTimeout_(kFlushStallLimit) {
    if (device_->nonblocking) {
        return;
    }
    const size_t capacity = ringSize_ > 0 ? static_cast<size_t>(ringSize_) : 1;
    readRing_ = std::make_shared<KW::ring_buffer_s>(capacity);
    writeRing_ = std::make_shared<KW::ring_buffer_s>(capacity);
    installQuitHandler();
}

TNonblockingUsbSocket::~TNonblockingUsbSocket() {
    TNonblockingUsbSocket::close();
}

bool TNonblockingUsbSocket::isOpen() const {
    return device_->isOpen();
}

bool TNonblockingUsbSocket::peek() {
    fail(TTransportException::UNKNOWN, "Not supported.");
}

void TNonblockingUsbSocket::setTimeouts(int readTimeoutMs, int writeTimeoutMs,
                                        std::chrono::milliseconds flushTimeout) {
    readTimeoutMs_ = readTimeoutMs;
    writeTimeoutMs_ = writeTimeoutMs;
    flushTimeout_ = flushTimeout;
}

void TNonblockingUsbSocket::open() {
    std::lock_guard<std::mutex> lock(openCloseMutex_);
    if (!threaded()) {
        // A second open of an open link leaves the calls under way on it alone.
        if (device_->isOpen()) {
            device_->open();
            return;
        }
        std::scoped_lock deviceLock(deviceReadMutex_, deviceWriteMutex_);
        if (device_->open() < 0) {
            fail(TTransportException::NOT_OPEN, "Failed to open usb device.");
        }
        startLink();
        return;
    }
    if (device_->open() < 0) {
        fail(TTransportException::NOT_OPEN, "Failed to open usb device.");
    }
    // One pair of workers per socket: a second open before close keeps the running pair.
    if (readerThread_.joinable() || writerThread_.joinable()) {
        return;
    }
    startLink();
    readerRunning_ = true;
    writerRunning_ = true;
    try {
        readerThread_ = std::thread(&TNonblockingUsbSocket::readLoop, this);
        writerThread_ = std::thread(&TNonblockingUsbSocket::writeLoop, this);
    } catch (...) {
        writerRunning_ = false;
        stopWorker(readerThread_, readerRunning_);
        readerRunning_ = false;
        throw;
    }
}

void TNonblockingUsbSocket::startLink() {
    // A new link starts empty: bytes of the last one, unread or unsent, belong to no call of this
    // one, and neither does a late reply that the printer sent after the last call had read its own.
    device_->discardInput();
    std::lock_guard<std::mutex> link(linkMutex_);
    ++generation_;
    shut_ = false;
    if (!threaded()) {
        return;
    }
    readRing_->clear();
    writeRing_->clear();
    unsent_ = 0;
    readRing_->resume();
    writeRing_->resume();
}

void TNonblockingUsbSocket::stopWorker(std::thread& worker, const std::atomic<bool>& running) {
    if (!worker.joinable()) {
        return;
    }
    // A signal that lands just before the worker enters a blocking device call interrupts nothing
    // (the worker only notes it at its next step), so repeat it until the worker has left its loop.
    while (running) {
        pthread_kill(worker.native_handle(), SIGINT);
        const auto deadline = Clock::now() + kResignalInterval;
        while (running && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    worker.join();
}

void TNonblockingUsbSocket::close() {
    std::lock_guard<std::mutex> lock(openCloseMutex_);
    uint64_t closed = 0;
    {
        // Before the device closes: a direct call that checks the link after this fails, and one
        // that checked it before ends before the close can take the device locks.
        std::lock_guard<std::mutex> link(linkMutex_);
        closed = generation_++;
    }
    if (threaded()) {
        // The workers are stopped whatever the device's state: the device must outlive every
        // transfer they have started, and a running thread must never be left unjoined. Interrupting
        // the rings wakes a worker waiting on one and anybody waiting on what a worker would do.
        readRing_->interrupt();
        writeRing_->interrupt();
        stopWorker(readerThread_, readerRunning_);
        stopWorker(writerThread_, writerRunning_);
        if (unsent_ > 0) {
            droppedLink_ = closed;
        }
    }
    if (!device_->isOpen()) {
        return;
    }
    int result = 0;
    if (threaded()) {
        result = device_->close();
    } else {
        closing_ = true;
        {
            std::scoped_lock deviceLock(deviceReadMutex_, deviceWriteMutex_);
            result = device_->close();
        }
        closing_ = false;
    }
    if (result < 0) {
        GlobalOutput("Failed to close usb device.");
    }
}

void TNonblockingUsbSocket::shutdown() {
    {
        // Under the link lock: a ring step that checked the link before this ends before it.
        std::lock_guard<std::mutex> link(linkMutex_);
        shut_ = true;
    }
    if (threaded()) {
        readRing_->wake();
        writeRing_->wake();
    }
    device_->cancelIo();
}

void TNonblockingUsbSocket::discardReceived() {
    std::lock_guard<std::recursive_mutex> lock(readMutex_);
    if (!threaded()) {
        std::lock_guard<std::mutex> deviceLock(deviceReadMutex_);
        if (!closing_ && device_->isOpen()) {
            device_->discardInput();
        }
        return;
    }
    // The caller's side of the ring; what the reader is still moving in arrives after.
    uint8_t dropped[4096];
    while (readRing_->read(dropped, sizeof dropped) > 0) {
    }
}

int64_t TNonblockingUsbSocket::deviceRead(uint64_t link, uint8_t* buf, uint32_t len) {
    if (closing_) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(deviceReadMutex_);
    if (linkEnded(link)) {
        return -1;
    }
    return device_->read(buf, len);
}

int64_t TNonblockingUsbSocket::deviceWrite(uint64_t link, const uint8_t* buf, uint32_t len) {
    if (closing_) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(deviceWriteMutex_);
    if (linkEnded(link)) {
        return -1;
    }
    return device_->write(buf, len);
}

uint32_t TNonblockingUsbSocket::read(uint8_t* buf, uint32_t len) {
    std::lock_guard<std::recursive_mutex> lock(readMutex_);
    return readOn(generation_, buf, len);
}

uint32_t TNonblockingUsbSocket::readOn(uint64_t link, uint8_t* buf, uint32_t len) {
    if (len > device_->maxRead) {
        fail(TTransportException::BAD_ARGS, "The \"len\" must be no more than max read block size.");
    }
    if (!threaded()) {
        const int64_t n = deviceRead(link, buf, len);
        // A count beyond len would mean the device wrote past the caller's buffer.
        if (n < 0 || n > static_cast<int64_t>(len)) {
            fail(TTransportException::INTERRUPTED, "Failed to read.");
        }
        return static_cast<uint32_t>(n);
    }
    std::lock_guard<std::mutex> hold(linkMutex_);
    if (!readerRunning_ || linkEnded(link)) {
        fail(TTransportException::INTERRUPTED, "Failed to read.");
    }
    return static_cast<uint32_t>(readRing_->read(buf, len));
}

uint32_t TNonblockingUsbSocket::readAll(uint8_t* buf, uint32_t len) {
    std::lock_guard<std::recursive_mutex> lock(readMutex_);
    const uint64_t link = generation_;
    uint32_t done = 0;
    bool waiting = false;
    Clock::time_point silentSince;
    while (done < len) {
        const uint32_t n = readOn(link, buf + done, std::min(len - done, device_->maxRead));
        if (n > 0) {
            done += n;
            waiting = false;
            continue;
        }
        // The clock measures silence: it starts at the first empty read and every byte restarts it.
        if (!waiting) {
            silentSince = Clock::now();
            waiting = true;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - silentSince).count();
        if (readTimeoutMs_ <= elapsed) {
            GlobalOutput.printf("read timeout. %f >= %d", static_cast<double>(elapsed), readTimeoutMs_);
            fail(TTransportException::TIMED_OUT, "read timeout.");
        }
        waitReadableOn(link, std::chrono::milliseconds(readTimeoutMs_ - elapsed));
    }
    return len;
}

bool TNonblockingUsbSocket::waitReadable(std::chrono::milliseconds timeout) {
    return waitReadableOn(generation_, timeout);
}

bool TNonblockingUsbSocket::waitReadableOn(uint64_t link, std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) {
        timeout = std::chrono::milliseconds(0);
    }
    bool readable = false;
    if (!threaded()) {
        // The device's own wait; a close meanwhile shows in the next read.
        readable = !closing_ && device_->waitReadable(static_cast<int>(timeout.count()));
    } else {
        // Close interrupts the ring before the reader has stopped; until it has, this sleeps on.
        readRing_->waitFor(
            timeout, [this, link] { return readRing_->size() > 0 || !readerRunning_ || linkEnded(link); });
        readable = readRing_->size() > 0;
    }
    // Bytes that came meanwhile may be a new link's.
    if (linkEnded(link)) {
        fail(TTransportException::INTERRUPTED, "Failed to read.");
    }
    return readable;
}

void TNonblockingUsbSocket::pauseAfterRefusal(uint64_t link, std::chrono::milliseconds left) {
    if (threaded()) {
        writeRing_->waitFor(left, [this, link] {
            return writeRing_->size() < writeRing_->capacity() || !writerRunning_ || linkEnded(link);
        });
    } else {
        pauseBriefly(left);
    }
}

uint32_t TNonblockingUsbSocket::write_partial(const uint8_t* buf, uint32_t len) {
    std::lock_guard<std::recursive_mutex> lock(writeMutex_);
    return writePartialOn(generation_, buf, len);
}

uint32_t TNonblockingUsbSocket::writePartialOn(uint64_t link, const uint8_t* buf, uint32_t len) {
    if (len > device_->maxWrite) {
        fail(TTransportException::BAD_ARGS, "The \"len\" must be no more than max write block size.");
    }
    if (!threaded()) {
        const int64_t n = deviceWrite(link, buf, len);
        if (n < 0 || n > static_cast<int64_t>(len)) {
            fail(TTransportException::INTERRUPTED, "Failed to write.");
        }
        return static_cast<uint32_t>(n);
    }
    std::lock_guard<std::mutex> hold(linkMutex_);
    if (!writerRunning_ || linkEnded(link)) {
        fail(TTransportException::INTERRUPTED, "Failed to write.");
    }
    // Counted before the writer can take them, so that the count never drops below what it holds.
    unsent_ += len;
    const size_t taken = writeRing_->write(buf, len);
    unsent_ -= len - taken;
    if (taken > 0) {
        lastWriteLink_ = link;
    }
    return static_cast<uint32_t>(taken);
}

void TNonblockingUsbSocket::write(const uint8_t* buf, uint32_t len) {
    std::lock_guard<std::recursive_mutex> lock(writeMutex_);
    const uint64_t link = generation_;
    uint32_t done = 0;
    bool refused = false;
    Clock::time_point refusedSince;
    while (done < len) {
        const uint32_t n = writePartialOn(link, buf + done, std::min(len - done, device_->maxWrite));
        if (n > 0) {
            done += n;
            refused = false;
            continue;
        }
        if (!refused) {
            refusedSince = Clock::now();
            refused = true;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - refusedSince).count();
        if (writeTimeoutMs_ <= elapsed) {
            fail(TTransportException::TIMED_OUT, "write timeout.");
        }
        pauseAfterRefusal(link, std::chrono::milliseconds(writeTimeoutMs_ - elapsed));
    }
}

void TNonblockingUsbSocket::flush() {
    std::lock_guard<std::recursive_mutex> lock(writeMutex_);
    const uint64_t link = generation_;
    if (!threaded()) {
        int result = -1;
        if (!closing_) {
            std::lock_guard<std::mutex> deviceLock(deviceWriteMutex_);
            if (!linkEnded(link)) {
                result = device_->flush();
            }
        }
        if (result < 0) {
            fail(TTransportException::INTERRUPTED, "Failed to flush usb device.");
        }
        return;
    }
    // Bytes written on a link that closed before they went out are lost: a flush that comes
    // after the close, with nothing written since, is their flush (once).
    if (lastWriteLink_ != link && lastWriteLink_ == droppedLink_ && droppedLink_ != 0) {
        droppedLink_ = 0;
        fail(TTransportException::INTERRUPTED, "Failed to flush usb device.");
    }
    // Waits until the writer has handed on every byte, the block in its hands included (an empty
    // ring is not enough: a close right after would cut that block short), for as long as it makes
    // progress.
    auto stalledSince = Clock::now();
    size_t seen = unsent_;
    const auto linkLives = [this, link] { return writerRunning_ && !linkEnded(link); };
    while (linkLives() && seen != 0) {
        const auto stalledFor = Clock::now() - stalledSince;
        const bool stillStuck = gaveUp_ && gaveUpOnLink_ == link && gaveUpAtHandedOn_ == handedOn_;
        if (stalledFor > flushTimeout_ || stillStuck) {
            gaveUp_ = true;
            gaveUpOnLink_ = link;
            gaveUpAtHandedOn_ = handedOn_;
            fail(TTransportException::TIMED_OUT, "flush timeout.");
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(flushTimeout_ - stalledFor);
        writeRing_->waitFor(left, [&] { return unsent_ != seen || !linkLives(); });
        const size_t now = unsent_;
        if (now != seen) {
            stalledSince = Clock::now();
        }
        seen = now;
    }
    if (!linkLives()) {
        fail(TTransportException::INTERRUPTED, "Failed to flush usb device.");
    }
}

void TNonblockingUsbSocket::readLoop() {
    unblockQuitSignal();
    const uint32_t blockSize = device_->maxRead;
    std::vector<uint8_t> block(blockSize);
    while (!quit) {
        const int64_t n = device_->read(block.data(), blockSize);
        if (n < 0 || n > static_cast<int64_t>(blockSize)) {
            break;
        }
        if (n == 0) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        size_t pushed = 0;
        while (pushed < static_cast<size_t>(n) && !quit && !readRing_->interrupted()) {
            const size_t taken = readRing_->write(block.data() + pushed, static_cast<size_t>(n) - pushed);
            pushed += taken;
            if (taken == 0) {
                readRing_->waitForSpace(kWorkerWait);
            }
        }
    }
    readerRunning_ = false;
    // A reader waiting for bytes learns at once that none will come.
    readRing_->interrupt();
    GlobalOutput("read thread exit.");
}

void TNonblockingUsbSocket::writeLoop() {
    unblockQuitSignal();
    const uint32_t blockSize = device_->maxWrite;
    std::vector<uint8_t> block(blockSize);
    while (!quit && !writeRing_->interrupted()) {
        const size_t n = writeRing_->read(block.data(), blockSize);
        if (n == 0) {
            // Sleeps until a caller stores bytes (or close interrupts the ring).
            writeRing_->waitForData(kWorkerWait);
            continue;
        }
        size_t done = 0;
        while (done < n && !quit) {
            const size_t left = n - done;
            const int64_t written = device_->write(block.data() + done, static_cast<uint32_t>(left));
            if (written < 0 || written > static_cast<int64_t>(left)) {
                writerRunning_ = false;
                writeRing_->interrupt();
                GlobalOutput("write thread exit at 1.");
                return;
            }
            if (written == 0) {
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            done += static_cast<size_t>(written);
            handedOn_ += static_cast<uint64_t>(written);
            unsent_ -= static_cast<size_t>(written);
            writeRing_->wake();
        }
    }
    writerRunning_ = false;
    writeRing_->interrupt();
    GlobalOutput("write thread exit at 2.");
}

} // namespace transport
} // namespace thrift
} // namespace apache
