#pragma once

#include "UsbDevice.h"

#include <atomic>
#include <cstdint>

// A USB device that is always there: every opening succeeds, writes are taken whole, nothing is
// ever read. It counts its openings and closings.
class FakeUsbDevice : public apache::thrift::transport::UsbDevice {
public:
    FakeUsbDevice() : UsbDevice(true, 8192, 8192) {}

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
    int64_t read(uint8_t*, uint32_t) override { return open_ ? 0 : -1; }
    int64_t write(const uint8_t*, uint32_t len) override { return open_ ? len : -1; }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    std::atomic<int> openings{0};
    std::atomic<int> closings{0};

private:
    std::atomic<bool> open_{false};
};
