#ifndef VARNOCK_TCUPSDEVICE_H
#define VARNOCK_TCUPSDEVICE_H

#include "UsbDevice.h"

#include <atomic>

namespace apache {
namespace thrift {
namespace transport {

// The print filter's in-band channel: writes go to standard output (on to the backend and the
// printer), replies come back through the CUPS back channel. Reads never wait; waitReadable
// sleeps on the back channel until a reply arrives or the device is closed on another thread.
// A write waits while standard output takes nothing (a backend that stopped reading), at most
// writeWaitMs, and cancelIo or close on another thread ends that wait at once: the write then
// returns what went out before, or -1.
class TCupsDevice : public UsbDevice {
public:
    // As long as a printer that stops reading may hold a TCP write.
    static constexpr int kWriteWaitMs = 120000;

    TCupsDevice(bool nonblocking, uint32_t maxRead, uint32_t maxWrite, int writeWaitMs = kWriteWaitMs);
    ~TCupsDevice() override;

    int open() override;
    int close() override;
    bool isOpen() const override;
    int flush() override;
    int64_t read(uint8_t* buf, uint32_t len) override;
    int64_t write(const uint8_t* buf, uint32_t len) override;
    bool waitReadable(int timeoutMs) override;
    // Drops what the back channel holds now, without waiting for more.
    void discardInput() override;
    // Ends a write that waits, and refuses further writes until the next open.
    void cancelIo() override;
    void cancelIo(unsigned long) override { cancelIo(); }

    TCupsDevice(const TCupsDevice&) = delete;
    TCupsDevice& operator=(const TCupsDevice&) = delete;

private:
    std::atomic<bool> open_{false};
    std::atomic<bool> cancelled_{false};
    const int writeWaitMs_;
    // Readable from a close or a cancel until the next open: ends a wait on the back channel or
    // on standard output at once.
    int closedEvent_;
    // The back channel has reported its end; it never carries anything again.
    std::atomic<bool> backChannelEnded_{false};
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
