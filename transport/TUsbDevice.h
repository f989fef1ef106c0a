#ifndef VARNOCK_TUSBDEVICE_H
#define VARNOCK_TUSBDEVICE_H

#include "UsbDevice.h"

#include <atomic>
#include <string>

namespace apache {
namespace thrift {
namespace transport {

// A UsbDevice over character device files (such as the kernel's USB printer node): one file for
// both directions, or one file to read and one to write. A non-blocking device opens its files
// with O_NONBLOCK.
class TUsbDevice : public UsbDevice {
public:
    TUsbDevice(const std::string& path, bool nonblocking, uint32_t maxRead, uint32_t maxWrite);
    TUsbDevice(const std::string& readPath, const std::string& writePath, bool nonblocking, uint32_t maxRead,
               uint32_t maxWrite);
    ~TUsbDevice() override;

    int open() override;
    int close() override;
    bool isOpen() const override;
    int flush() override;
    int64_t read(uint8_t* buf, uint32_t len) override;
    int64_t write(const uint8_t* buf, uint32_t len) override;
    void discardInput() override;
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

private:
    const std::string path_;
    const std::string readPath_;
    const std::string writePath_;
    std::atomic<int> readFd_{-1};
    std::atomic<int> writeFd_{-1};
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
