#ifndef VARNOCK_USBDEVICE_H
#define VARNOCK_USBDEVICE_H

#include <chrono>
#include <cstdint>

namespace apache {
namespace thrift {
namespace transport {

// The step of a wait on a channel that cannot say when bytes come: at most 10 ms, never past
// `timeout`.
void pauseBriefly(std::chrono::milliseconds timeout);

// A byte channel to the printer that reads and writes blocks of bounded size.
//
// read and write return the bytes moved (never more than len), 0 when nothing can be moved now,
// or a negative error; -1 without touching the channel when the device is closed or len is above
// maxRead / maxWrite.
class UsbDevice {
public:
    UsbDevice(bool nonblocking, uint32_t maxRead, uint32_t maxWrite)
        : nonblocking(nonblocking), maxRead(maxRead), maxWrite(maxWrite) {}
    virtual ~UsbDevice();

    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    virtual int open() = 0;
    virtual int close() = 0;
    // Safe to call while another thread reads or writes.
    virtual bool isOpen() const = 0;
    virtual int flush() = 0;
    virtual int64_t read(uint8_t* buf, uint32_t len) = 0;
    virtual int64_t write(const uint8_t* buf, uint32_t len) = 0;
    // Waits up to timeoutMs for something to read (data, an end or an error) and returns whether
    // read is worth calling again. A device with nothing to wait on pauses briefly instead.
    virtual bool waitReadable(int timeoutMs);
    // Reads off and drops what the open channel already holds, without waiting for more: the
    // socket calls it as a new link starts, so that a late reply of the last link answers no call
    // of this one. A channel that cannot be read without waiting, or that is not this link's
    // alone, keeps its bytes (the default).
    virtual void discardInput();
    virtual void cancelIo() = 0;
    virtual void cancelIo(unsigned long) = 0;

    // Read and write end on their own; the socket above then calls the device on its caller's
    // thread instead of from worker threads.
    const bool nonblocking;
    // Largest single read; also the block size of the socket's reader.
    const uint32_t maxRead;
    // Largest single write; also the block size of the socket's writer.
    const uint32_t maxWrite;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
