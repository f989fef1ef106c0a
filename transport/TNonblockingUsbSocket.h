#ifndef VARNOCK_TNONBLOCKINGUSBSOCKET_H
#define VARNOCK_TNONBLOCKINGUSBSOCKET_H

#include "UsbDevice.h"

#include <thrift/transport/TTransport.h>
#include <thrift/transport/TVirtualTransport.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace KW {
struct ring_buffer_s;
}

namespace apache {
namespace thrift {
namespace transport {

// SIGINT handler of the socket's worker threads: marks the receiving thread as asked to stop.
void quitSignalHandler(int sig);

// Thrift transport over a UsbDevice. `read` never waits for more than the device's own call;
// `readAll` and `write` give up after their time-out of silence or refusal; `flush` returns once
// every byte written has been handed to the device.
//
// Over a non-blocking device every call goes to the device on the caller's thread. Over a
// blocking one, a reader and a writer thread move bytes between the device and two rings, and
// the callers only touch the rings; `close` stops the workers with SIGINT, whose handler the
// constructor installs for the whole process.
//
// Each opening is a new link: it starts with empty rings and without what the device still held
// from the last one. A read, write, flush or wait begun on one link fails once that link is closed,
// whatever is opened after it.
//
// Above a Thrift buffered transport, read exact counts with nonblockingReadAll: the buffered
// transport's own readAll takes the 0 of a read that found nothing yet for the end of input.
class TNonblockingUsbSocket : public TVirtualTransport<TNonblockingUsbSocket, TTransportDefaults> {
public:
    TNonblockingUsbSocket(std::shared_ptr<UsbDevice> device, int readTimeoutMs, int writeTimeoutMs,
                          int ringSize);
    ~TNonblockingUsbSocket() override;

    TNonblockingUsbSocket(const TNonblockingUsbSocket&) = delete;
    TNonblockingUsbSocket& operator=(const TNonblockingUsbSocket&) = delete;

    bool isOpen() const override;
    bool peek() override;
    void open() override;
    void close() override;
    void flush() override;

    uint32_t read(uint8_t* buf, uint32_t len);
    uint32_t readAll(uint8_t* buf, uint32_t len);
    uint32_t write_partial(const uint8_t* buf, uint32_t len);
    void write(const uint8_t* buf, uint32_t len);

    // Waits up to `timeout` for bytes to read, waking as soon as they come (or the reader stops);
    // returns whether read may now find some.
    bool waitReadable(std::chrono::milliseconds timeout);

    // Ends the link's calls under way from another thread without freeing what they use: each
    // read, write, flush or wait on it fails at its next step, and the device's transfers are
    // cancelled. The link stays shut until it is opened again; close it as usual afterwards.
    void shutdown();
    // Drops what has arrived and not been read, without waiting for more.
    void discardReceived();

    // Tests shorten the waits; set before the link is used.
    void setTimeouts(int readTimeoutMs, int writeTimeoutMs, std::chrono::milliseconds flushTimeout);

    void readLoop();
    void writeLoop();

private:
    bool threaded() const { return static_cast<bool>(readRing_); }
    // Whether an operation begun on `link` must stop: the link was closed or shut down.
    bool linkEnded(uint64_t link) const { return generation_ != link || shut_; }
    void startLink();
    void stopWorker(std::thread& worker, const std::atomic<bool>& running);
    // The steps of the public operations, for the link they began on.
    uint32_t readOn(uint64_t link, uint8_t* buf, uint32_t len);
    uint32_t writePartialOn(uint64_t link, const uint8_t* buf, uint32_t len);
    bool waitReadableOn(uint64_t link, std::chrono::milliseconds timeout);
    void pauseAfterRefusal(uint64_t link, std::chrono::milliseconds left);
    int64_t deviceRead(uint64_t link, uint8_t* buf, uint32_t len);
    int64_t deviceWrite(uint64_t link, const uint8_t* buf, uint32_t len);

    std::shared_ptr<UsbDevice> device_;
    std::shared_ptr<KW::ring_buffer_s> readRing_;
    std::shared_ptr<KW::ring_buffer_s> writeRing_;
    std::thread readerThread_;
    std::thread writerThread_;
    std::atomic<bool> readerRunning_{false};
    std::atomic<bool> writerRunning_{false};
    std::mutex openCloseMutex_;
    std::recursive_mutex readMutex_;
    std::recursive_mutex writeMutex_;
    int readTimeoutMs_;
    int writeTimeoutMs_;
    int ringSize_;
    std::chrono::nanoseconds flushTimeout_;
    // Counted up by every open and close: an operation notes it when it begins and fails once it
    // changes. Threaded mode: a caller's ring step, and open's emptying of the rings, hold
    // linkMutex_, so that no step of an old operation lands on a new link.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> shut_{false};
    std::mutex linkMutex_;
    // Bytes taken by write_partial and not yet handed to the device: in the ring or in the
    // writer's block.
    std::atomic<size_t> unsent_{0};
    // Bytes the writer has handed to the device, ever.
    std::atomic<uint64_t> handedOn_{0};
    // The link the last bytes were written on, and the last link that closed with bytes unsent
    // (0: none).
    std::atomic<uint64_t> lastWriteLink_{0};
    std::atomic<uint64_t> droppedLink_{0};
    // Where the last flush gave up (under writeMutex_): a later flush on that link, with the writer
    // still stuck on the same bytes, gives up at once. Waiting again would hold the close that ends
    // the failed call for another time-out, and send the failed request if the printer took bytes
    // meanwhile.
    uint64_t gaveUpOnLink_ = 0;
    uint64_t gaveUpAtHandedOn_ = 0;
    bool gaveUp_ = false;

    // Direct mode: a device call made by one thread must not overlap the device's close on
    // another. Each call holds its direction's lock for that one call only; `closing_` turns new
    // calls away so that a busy caller cannot keep `close` waiting.
    std::mutex deviceReadMutex_;
    std::mutex deviceWriteMutex_;
    std::atomic<bool> closing_{false};
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
