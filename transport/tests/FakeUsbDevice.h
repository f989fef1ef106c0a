#ifndef VARNOCK_TESTS_FAKEUSBDEVICE_H
#define VARNOCK_TESTS_FAKEUSBDEVICE_H

#include "ThreadFreezer.h"
#include "UsbDevice.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// A printer at the end of a UsbDevice, scripted by the test: what it sends, how much it takes at a
// time, when it fails, and how long an empty transfer keeps the calling thread. It notes whether it
// was closed while a transfer was still running inside it.
class FakeUsbDevice : public apache::thrift::transport::UsbDevice {
public:
    using Bytes = std::vector<uint8_t>;

    FakeUsbDevice(bool nonblocking, uint32_t maxRead, uint32_t maxWrite)
        : UsbDevice(nonblocking, maxRead, maxWrite) {}

    // Bytes the printer sends.
    void feed(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    // The printer forgets what it had not sent yet, as when its end of the link goes away.
    void discardPending() {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
    }
    size_t pendingCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size();
    }
    // Bytes that reached the printer.
    Bytes written() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

    int open() override {
        ++opens;
        if (openResult < 0) {
            return openResult;
        }
        open_ = true;
        return 0;
    }
    int close() override {
        ++closes;
        if (inTransfer > 0) {
            closedDuringTransfer = true;
        }
        open_ = false;
        return closeResult;
    }
    bool isOpen() const override { return open_; }
    int flush() override { return flushResult; }
    // What a real device reads off at once: all the printer has sent so far.
    void discardInput() override {
        ++discards;
        discardPending();
    }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    int64_t read(uint8_t* buf, uint32_t len) override {
        if (!open_ || len > maxRead) {
            return -1;
        }
        Transfer transfer(*this);
        ++reads;
        raise(largestReadLen, len);
        if (readError != 0) {
            return readError;
        }
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            n = std::min<size_t>({len, pending_.size(), readPiece.load()});
            std::copy_n(pending_.begin(), n, buf);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (n == 0) {
            if (failReadWhenDrained) {
                return -1;
            }
            idle();
            return 0;
        }
        return reportTooMany ? static_cast<int64_t>(len) + 1 : static_cast<int64_t>(n);
    }

    int64_t write(const uint8_t* buf, uint32_t len) override {
        if (!open_ || len > maxWrite) {
            return -1;
        }
        Transfer transfer(*this);
        ++writes;
        raise(largestWriteLen, len);
        if (writeError != 0) {
            return writeError;
        }
        if (refuseWrites) {
            idle();
            return 0;
        }
        const size_t n = std::min<size_t>(len, writePiece.load());
        takeTransferTime();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_.insert(written_.end(), buf, buf + n);
        }
        return reportTooMany ? static_cast<int64_t>(len) + 1 : static_cast<int64_t>(n);
    }

    // Behaviour.
    std::atomic<int> openResult{0};
    std::atomic<int> closeResult{0};
    std::atomic<int> flushResult{0};
    std::atomic<int64_t> readError{0};
    std::atomic<int64_t> writeError{0};
    std::atomic<bool> failReadWhenDrained{false};
    std::atomic<bool> refuseWrites{false};
    std::atomic<bool> reportTooMany{false};
    std::atomic<uint32_t> readPiece{UINT32_MAX};
    std::atomic<uint32_t> writePiece{UINT32_MAX};
    // How long a transfer that moves nothing keeps its thread: 0 answers at once; a positive value
    // waits that many ms whatever signals arrive (a libusb transfer); kUntilSignal waits until a
    // signal interrupts it (a read(2) on a device file).
    static constexpr int kUntilSignal = -1;
    std::atomic<int> idleWaitMs{0};
    // How long a write that moves bytes takes, drawn anew for each transfer from this range.
    std::atomic<int> minTransferUs{0};
    std::atomic<int> maxTransferUs{0};

    // Observations.
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> discards{0};
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<uint32_t> largestReadLen{0};
    std::atomic<uint32_t> largestWriteLen{0};
    std::atomic<int> inTransfer{0};
    std::atomic<bool> closedDuringTransfer{false};

private:
    struct Transfer {
        explicit Transfer(FakeUsbDevice& d) : device(d) { ++device.inTransfer; }
        ~Transfer() { --device.inTransfer; }
        FakeUsbDevice& device;
        ThreadFreezer::Unsafe unsafe;
    };

    static void raise(std::atomic<uint32_t>& largest, uint32_t value) {
        uint32_t seen = largest;
        while (value > seen && !largest.compare_exchange_weak(seen, value)) {
        }
    }

    void takeTransferTime() {
        const int lo = minTransferUs;
        const int hi = std::max(lo, maxTransferUs.load());
        if (hi <= 0) {
            return;
        }
        thread_local std::minstd_rand random(12345);
        const int us = lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
        // sleep_for sleeps on through the stop signal, as a transfer under way does.
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }

    void idle() {
        const int ms = idleWaitMs;
        if (ms == kUntilSignal) {
            ::poll(nullptr, 0, -1);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (auto now = std::chrono::steady_clock::now(); now < deadline;
             now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            ::poll(nullptr, 0, static_cast<int>(left) + 1);
        }
    }

    mutable std::mutex mutex_;
    std::deque<uint8_t> pending_;
    Bytes written_;
    std::atomic<bool> open_{false};
};

#endif
