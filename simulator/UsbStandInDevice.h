#ifndef PRINTERSIM_USBSTANDINDEVICE_H
#define PRINTERSIM_USBSTANDINDEVICE_H

#include "UsbDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// A USB printer for tests where none is attached: a UsbDevice whose bulk endpoints are a TCP
// connection to printer-sim's raw port, which in STANDARD mode answers the in-band RPC stream as a
// printer on USB does. Like a libusb bulk transfer, a read waits up to its time-out for the first
// byte and then returns what has arrived; a write waits up to its time-out for room.
class UsbStandInDevice : public apache::thrift::transport::UsbDevice {
public:
    static constexpr uint32_t kBlockSize = 8192;
    static constexpr int kTransferTimeoutMs = 10000;

    UsbStandInDevice(std::string host, int port, bool nonblocking = true,
                     int transferTimeoutMs = kTransferTimeoutMs);
    ~UsbStandInDevice() override;

    int open() override;
    int close() override;
    bool isOpen() const override { return std::atomic_load(&connection_) != nullptr; }
    int flush() override { return isOpen() ? 0 : -1; }
    int64_t read(uint8_t* buf, uint32_t len) override;
    int64_t write(const uint8_t* buf, uint32_t len) override;
    // Ends the transfers under way as a cancelled bulk transfer would, and with them the
    // connection: what it still carried belongs to no later call.
    void cancelIo() override;
    // What the printer sent and no call has read: the connection is this link's alone.
    void discardInput() override;
    void cancelIo(unsigned long) override { cancelIo(); }

    // How many times the device was opened: every opening is a new connection to the printer.
    int openings() const { return openings_; }

private:
    const std::string host_;
    const int port_;
    const int transferTimeoutMs_;
    // The connection's descriptor, closed when the last transfer that took it has returned: a
    // transfer still waiting on an old connection must never read from a new one that got the
    // same descriptor number.
    struct Connection {
        explicit Connection(int descriptor) : fd(descriptor) {}
        ~Connection();
        const int fd;
    };
    std::shared_ptr<Connection> connection_;
    std::atomic<int> openings_{0};
};

#endif
