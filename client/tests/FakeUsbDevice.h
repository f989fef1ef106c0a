#pragma once

#include "UsbDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// A USB device that is always there: every opening succeeds, writes are taken whole, and reads
// give what the test lets the printer reply (nothing unless told). It counts its openings and
// closings.
class FakeUsbDevice : public apache::thrift::transport::UsbDevice {
public:
    explicit FakeUsbDevice(bool nonblocking = true) : UsbDevice(nonblocking, 8192, 8192) {}

    int open() override {
        if (!open_) {
            open_ = true;
            ++openings;
        }
        return 0;
    }
    int close() override {
        if (open_) {
            open_ = false;
            ++closings;
        }
        return 0;
    }
    bool isOpen() const override { return open_; }
    int flush() override { return 0; }
    int64_t read(uint8_t* buf, uint32_t len) override {
        if (!open_) {
            return -1;
        }
        std::lock_guard<std::mutex> hold(lock_);
        const size_t n = std::min<size_t>(len, replies_.size());
        std::copy_n(replies_.begin(), n, buf);
        replies_.erase(0, n);
        return static_cast<int64_t>(n);
    }
    int64_t write(const uint8_t*, uint32_t len) override { return open_ ? len : -1; }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    // Bytes the printer sends from now on.
    void reply(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        replies_ += bytes;
    }
    // The printer drops what it has not sent yet, as when its end of the link goes away.
    void forgetReplies() {
        std::lock_guard<std::mutex> hold(lock_);
        replies_.clear();
    }

    std::atomic<int> openings{0};
    std::atomic<int> closings{0};

private:
    std::atomic<bool> open_{false};
    std::mutex lock_;
    std::string replies_;
};
