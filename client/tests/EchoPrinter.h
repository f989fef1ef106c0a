#pragma once

#include "ThreadFreezer.h"
#include "UsbDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A printer at the end of a USB link that answers every request frame (a 4-byte big-endian
// length, then that many bytes) with the same frame, so that each call can tell its own answer.
// The test makes its writes fail, keeps it busy (taking nothing, as a printer that is printing),
// or has it send what no call asked for. It keeps every request it took whole, and what it took
// of one that is not.
class EchoPrinter : public apache::thrift::transport::UsbDevice {
public:
    using Clock = std::chrono::steady_clock;

    explicit EchoPrinter(bool nonblocking) : UsbDevice(nonblocking, 8192, 8192) {}

    int open() override {
        open_ = true;
        ++openings;
        return 0;
    }
    int close() override {
        if (open_) {
            ++closings;
        }
        open_ = false;
        return 0;
    }
    bool isOpen() const override { return open_; }
    int flush() override { return 0; }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    int64_t read(uint8_t* buf, uint32_t len) override {
        const ThreadFreezer::Unsafe transfer;
        if (!open_ || len > maxRead) {
            return -1;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        const size_t n = std::min<size_t>(len, outbox_.size());
        std::copy_n(outbox_.begin(), n, buf);
        outbox_.erase(0, n);
        return static_cast<int64_t>(n);
    }

    int64_t write(const uint8_t* buf, uint32_t len) override {
        const ThreadFreezer::Unsafe transfer;
        if (!open_ || len > maxWrite) {
            return -1;
        }
        if (failingWrites > 0) {
            --failingWrites;
            return -1;
        }
        if (busy()) {
            ++refusals;
            return 0;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        inbox_.append(reinterpret_cast<const char*>(buf), len);
        while (inbox_.size() >= 4) {
            const auto byte = [this](size_t i) {
                return static_cast<uint32_t>(static_cast<uint8_t>(inbox_[i]));
            };
            const size_t frameSize = 4 + ((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
            if (inbox_.size() < frameSize) {
                break;
            }
            requests_.push_back(inbox_.substr(0, frameSize));
            outbox_ += inbox_.substr(0, frameSize);
            inbox_.erase(0, frameSize);
        }
        return len;
    }

    // What a device of the system reads off at once: all the printer has sent so far.
    void discardInput() override {
        std::lock_guard<std::mutex> hold(mutex_);
        outbox_.clear();
    }

    // Bytes the printer sends though no call asked for them.
    void sendUnasked(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(mutex_);
        outbox_ += bytes;
    }
    void keepBusyFor(std::chrono::milliseconds time) {
        busyUntil_ = (Clock::now() + time).time_since_epoch().count();
    }
    bool busy() const { return Clock::now().time_since_epoch().count() < busyUntil_; }

    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    std::string unfinishedRequest() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return inbox_;
    }

    std::atomic<int> failingWrites{0};
    std::atomic<int> openings{0};
    std::atomic<int> closings{0};
    std::atomic<int> refusals{0};

private:
    std::atomic<bool> open_{false};
    std::atomic<Clock::rep> busyUntil_{0};
    mutable std::mutex mutex_;
    std::string inbox_;
    std::string outbox_;
    std::vector<std::string> requests_;
};
