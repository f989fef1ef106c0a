#ifndef VARNOCK_TUSBSOCKET_H
#define VARNOCK_TUSBSOCKET_H

#include <thrift/transport/TTransport.h>
#include <thrift/transport/TVirtualTransport.h>

#include <chrono>
#include <mutex>
#include <string>

namespace apache {
namespace thrift {
namespace transport {

// Blocking Thrift transport straight over USB printer device files: `read` waits until the whole
// length has arrived, `write` sends blocks of at most the largest block and syncs them.
//
// Both waits end after `idleTimeout` without any progress (TIMED_OUT), so a silent or stuck
// printer cannot hold the socket's lock for ever.
class TUSBSocket : public TVirtualTransport<TUSBSocket, TTransportDefaults> {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};

    TUSBSocket(const std::string& path, int spare, int largestBlock,
               std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout);
    TUSBSocket(const std::string& readPath, const std::string& writePath, int spare, int largestBlock,
               std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout);
    ~TUSBSocket() override;

    TUSBSocket(const TUSBSocket&) = delete;
    TUSBSocket& operator=(const TUSBSocket&) = delete;

    bool isOpen() const override;
    bool peek() override;
    void open() override;
    void close() override;
    void flush() override;

    virtual bool hasPendingDataToRead();
    virtual uint32_t read(uint8_t* buf, uint32_t len);
    virtual void write(const uint8_t* buf, uint32_t len);
    virtual uint32_t write_partial(const uint8_t* buf, uint32_t len);

private:
    std::string readPath_;
    std::string writePath_;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool twoFiles_;
    [[maybe_unused]] int spare_;
    uint32_t largestBlock_;
    std::chrono::milliseconds idleTimeout_;
    std::recursive_mutex mutex_;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
