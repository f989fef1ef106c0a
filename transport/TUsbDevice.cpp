/*
 * Implements the byte channel with plain file calls: a read or write makes one system call and
 * turns its outcome into a byte count, 0 for "try again" or -1 for failure. open fills two atomic
 * descriptors, which are equal when one path serves both directions, and the device counts as open
 * only while both are set. close swaps them for -1 before closing the files, so other threads see
 * the device closed first.
 */
#include "TUsbDevice.h"

#include <thrift/TOutput.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace apache {
namespace thrift {
namespace transport {

TUsbDevice::TUsbDevice(const std::string& path, bool nonblocking, uint32_t maxRead, uint32_t maxWrite)
    : UsbDevice(nonblocking, maxRead, maxWrite), path_(path) {}

TUsbDevice::TUsbDevice(const std::string& readPath, const std::string& writePath, bool nonblocking,
                       uint32_t maxRead, uint32_t maxWrite)
    : UsbDevice(nonblocking, maxRead, maxWrite), readPath_(readPath), writePath_(writePath) {}

TUsbDevice::~TUsbDevice() {
    TUsbDevice::close();
}

bool TUsbDevice::isOpen() const {
    return readFd_ != -1 && writeFd_ != -1;
}

int TUsbDevice::open() {
    if (isOpen()) {
        return 0;
    }
    const int extra = nonblocking ? O_NONBLOCK : 0;
    if (!path_.empty()) {
        const int fd = ::open(path_.c_str(), O_RDWR | extra);
        if (fd < 0) {
            readFd_ = -1;
            return -1;
        }
        readFd_ = fd;
        writeFd_ = fd;
        GlobalOutput.printf("1 channel: %s", path_.c_str());
        return 0;
    }
    if (readPath_.empty() || writePath_.empty()) {
        return -1;
    }
    // Both descriptors stay in locals until both opens have succeeded, so a failure never leaves
    // one member set without the other.
    const int readFd = ::open(readPath_.c_str(), O_RDONLY | extra);
    if (readFd < 0) {
        return -1;
    }
    const int writeFd = ::open(writePath_.c_str(), O_WRONLY | extra);
    if (writeFd < 0) {
        ::close(readFd);
        readFd_ = -1;
        writeFd_ = -1;
        return -1;
    }
    readFd_ = readFd;
    writeFd_ = writeFd;
    GlobalOutput.printf("2 channels: %s %s", readPath_.c_str(), writePath_.c_str());
    return 0;
}

int64_t TUsbDevice::read(uint8_t* buf, uint32_t len) {
    if (!isOpen() || len > maxRead) {
        return -1;
    }
    const ssize_t n = ::read(readFd_, buf, len);
    // An end of file also gives 0, so the caller cannot tell it from a moment with no data.
    if (n >= 0) {
        return n;
    }
    // Saved at once, because the logging below may change errno.
    const int error = errno;
    if (error == EAGAIN) {
        return 0;
    }
    GlobalOutput.printf("Failed to read %s.", TOutput::strerror_s(error).c_str());
    // SIGINT from the socket's close interrupts a blocked read: the worker goes back to its loop.
    return error == EINTR ? 0 : -1;
}

int64_t TUsbDevice::write(const uint8_t* buf, uint32_t len) {
    if (!isOpen() || len > maxWrite) {
        return -1;
    }
    const ssize_t n = ::write(writeFd_, buf, len);
    if (n >= 0) {
        return n;
    }
    const int error = errno;
    if (error == EAGAIN) {
        return 0;
    }
    GlobalOutput.printf("Failed to write %s.", TOutput::strerror_s(error).c_str());
    // An interrupted write moved no bytes, so 0 lets the caller offer the same block again.
    return error == EINTR ? 0 : -1;
}

void TUsbDevice::discardInput() {
    const int fd = readFd_;
    if (fd < 0) {
        return;
    }
    // poll first: a blocking file's read would wait for bytes that may never come. Bounded, so that
    // a printer that never stops sending cannot hold the opening.
    constexpr size_t kMostDropped = 16 * 1024 * 1024;
    // At least one byte, since a read into an empty block would return 0 and drop nothing.
    std::vector<uint8_t> block(maxRead > 0 ? maxRead : 1);
    // The limit is checked before each read, so the total can pass it by less than one block. With
    // full 4096-byte reads the loop stops after 4096 rounds.
    for (size_t dropped = 0; dropped < kMostDropped;) {
        pollfd ready{fd, POLLIN, 0};
        // A zero timeout makes poll answer at once. Nothing ready, a poll error, or a hang-up
        // without data all end the draining.
        if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
            return;
        }
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n <= 0) {
            return;
        }
        dropped += static_cast<size_t>(n);
    }
}

int TUsbDevice::flush() {
    return ::fsync(writeFd_);
}

int TUsbDevice::close() {
    if (!isOpen()) {
        readFd_ = -1;
        writeFd_ = -1;
        return 0;
    }
    const int readFd = readFd_.exchange(-1);
    const int writeFd = writeFd_.exchange(-1);
    ::close(readFd);
    // Equal numbers mean one file for both directions, which must be closed only once.
    if (writeFd != readFd) {
        ::close(writeFd);
    }
    return 0;
}

} // namespace transport
} // namespace thrift
} // namespace apache
