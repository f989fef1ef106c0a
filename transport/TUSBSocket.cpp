/*
 * Moves bytes synchronously through files opened non-blocking: read and write loop over bounded
 * blocks and, when the file has nothing to give or take, sleep 1 ms and try again. write sends
 * each block through write_partial, and a lock held for the whole call keeps reads and writes from
 * overlapping. open has to come first, or the transfers throw NOT_OPEN. With a single path both
 * descriptors are the same number, which close has to respect.
 */
#include "TUSBSocket.h"

#include <thrift/TOutput.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace apache {
namespace thrift {
namespace transport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval(1);

// Maps a negative size to 0 instead of letting the cast wrap: -1 would become 4294967295 and lift
// the bound on a block.
uint32_t blockSize(int largestBlock) {
    return largestBlock > 0 ? static_cast<uint32_t>(largestBlock) : 0;
}

} // namespace

TUSBSocket::TUSBSocket(const std::string& path, int spare, int largestBlock,
                       std::chrono::milliseconds idleTimeout)
    : readPath_(path), twoFiles_(false), spare_(spare), largestBlock_(blockSize(largestBlock)),
      idleTimeout_(idleTimeout) {}

TUSBSocket::TUSBSocket(const std::string& readPath, const std::string& writePath, int spare, int largestBlock,
                       std::chrono::milliseconds idleTimeout)
    : readPath_(readPath), writePath_(writePath), twoFiles_(true), spare_(spare),
      largestBlock_(blockSize(largestBlock)), idleTimeout_(idleTimeout) {}

TUSBSocket::~TUSBSocket() {
    TUSBSocket::close();
}

bool TUSBSocket::isOpen() const {
    return readFd_ != -1 && writeFd_ != -1;
}

// Does not look at the file: true means open, not that bytes are waiting.
bool TUSBSocket::peek() {
    return isOpen();
}

bool TUSBSocket::hasPendingDataToRead() {
    return isOpen();
}

void TUSBSocket::open() {
    if (isOpen()) {
        return;
    }
    if (!twoFiles_) {
        // O_NONBLOCK is what makes the idle timeout work: a blocking ::read would not come back to
        // let the loop check its clock.
        readFd_ = ::open(readPath_.c_str(), O_RDWR | O_EXCL | O_NONBLOCK);
        if (readFd_ < 0) {
            readFd_ = -1;
            throw TTransportException(TTransportException::NOT_OPEN,
                                      "Not found usb reading device: " + readPath_);
        }
        writeFd_ = readFd_;
        GlobalOutput("usb device open succeed");
        return;
    }
    readFd_ = ::open(readPath_.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK);
    if (readFd_ < 0) {
        readFd_ = -1;
        throw TTransportException(TTransportException::NOT_OPEN,
                                  "Not found usb reading device: " + readPath_);
    }
    writeFd_ = ::open(writePath_.c_str(), O_WRONLY | O_EXCL | O_NONBLOCK);
    if (writeFd_ < 0) {
        ::close(readFd_);
        // With the read file closed again, both members go back to -1, so isOpen stays false and a
        // later open starts from the beginning.
        readFd_ = -1;
        writeFd_ = -1;
        throw TTransportException(TTransportException::NOT_OPEN,
                                  "Not found usb writing device: " + writePath_);
    }
    GlobalOutput("usb device open succeed");
}

// Returns len or throws, never a short count. For len 10000 and a largest block of 4096, full
// reads ask for 4096, 4096 and 1808 bytes. If it throws midway, the bytes already taken from the
// device are in buf, but their number is not reported.
uint32_t TUSBSocket::read(uint8_t* buf, uint32_t len) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isOpen()) {
        throw TTransportException(TTransportException::NOT_OPEN, "Called read on non-open usb socket");
    }
    uint32_t done = 0;
    auto lastProgress = Clock::now();
    while (done < len) {
        const ssize_t n = ::read(readFd_, buf + done, std::min(len - done, largestBlock_));
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            // The timeout counts from the last bytes, not from the start of the call: with 60 s
            // allowed, a piece every 50 s keeps the read going however long it takes.
            lastProgress = Clock::now();
            continue;
        }
        // A result of 0, as at end of file, ends the call at once with the same error type as an
        // expired wait.
        if (n == 0) {
            throw TTransportException(TTransportException::TIMED_OUT, "recv timeout expired");
        }
        const int error = errno;
        if (error != EAGAIN) {
            GlobalOutput.perror("TUSBSocket::read() " + readPath_, error);
            throw TTransportException(TTransportException::UNKNOWN, "TUSBSocket::read()", error);
        }
        if (Clock::now() - lastProgress >= idleTimeout_) {
            throw TTransportException(TTransportException::TIMED_OUT, "recv timeout expired");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return len;
}

// Makes a single ::write of at most largestBlock_ bytes and may send fewer than asked. A return of
// 0 means the device is busy and the same bytes should be offered again.
uint32_t TUSBSocket::write_partial(const uint8_t* buf, uint32_t len) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isOpen()) {
        throw TTransportException(TTransportException::NOT_OPEN, "Called write on non-open usb socket");
    }
    if (len > largestBlock_) {
        throw TTransportException(TTransportException::BAD_ARGS,
                                  "Buffer length must be less than " + std::to_string(largestBlock_));
    }
    const ssize_t n = ::write(writeFd_, buf, len);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN) {
            return 0;
        }
        GlobalOutput.perror("TUSBSocket::write_partial() " + writePath_, error);
        throw TTransportException(TTransportException::UNKNOWN, "TUSBSocket::write_partial() ", error);
    }
    // Thrown rather than returned, because 0 from this method stands for EAGAIN and write would go
    // on retrying it.
    if (n == 0) {
        throw TTransportException(TTransportException::NOT_OPEN, "Usb socket send returned 0.");
    }
    return static_cast<uint32_t>(n);
}

void TUSBSocket::write(const uint8_t* buf, uint32_t len) {
    // write_partial locks the same mutex again on this thread, so the mutex has to be recursive.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isOpen()) {
        throw TTransportException(TTransportException::NOT_OPEN, "Called write on non-open usb socket");
    }
    uint32_t done = 0;
    auto lastProgress = Clock::now();
    while (done < len) {
        // Only what was accepted is counted: if 1000 of 4096 bytes go out, the next block starts
        // at byte 1000.
        const uint32_t n = write_partial(buf + done, std::min(len - done, largestBlock_));
        if (n > 0) {
            done += n;
            lastProgress = Clock::now();
            continue;
        }
        if (Clock::now() - lastProgress >= idleTimeout_) {
            throw TTransportException(TTransportException::TIMED_OUT, "send timeout expired");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    ::fsync(writeFd_);
}

// No bytes are buffered in this class, so flushing is just a sync of the file. write has already
// done one at its end; write_partial has not.
void TUSBSocket::flush() {
    if (!isOpen()) {
        throw TTransportException(TTransportException::NOT_OPEN, "Called read on non-open usb socket");
    }
    ::fsync(writeFd_);
}

void TUSBSocket::close() {
    if (isOpen()) {
        ::close(readFd_);
        // With one path writeFd_ repeats readFd_, and closing it twice could close an unrelated
        // file that was given the same number in between.
        if (twoFiles_) {
            ::close(writeFd_);
        }
    }
    readFd_ = -1;
    writeFd_ = -1;
    GlobalOutput("usb device close succeed");
}

} // namespace transport
} // namespace thrift
} // namespace apache
