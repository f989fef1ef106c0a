#include "TCupsDevice.h"

#include <cups/sidechannel.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace apache {
namespace thrift {
namespace transport {

namespace {

// Where CUPS hands a filter the printer's replies.
constexpr int kBackChannelFd = 3;

} // namespace

TCupsDevice::TCupsDevice(bool nonblocking, uint32_t maxRead, uint32_t maxWrite, int writeWaitMs)
    : UsbDevice(nonblocking, maxRead, maxWrite), writeWaitMs_(writeWaitMs),
      closedEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCupsDevice::~TCupsDevice() {
    TCupsDevice::close();
    if (closedEvent_ >= 0) {
        ::close(closedEvent_);
    }
}

int TCupsDevice::open() {
    if (closedEvent_ >= 0) {
        uint64_t drained = 0;
        [[maybe_unused]] const ssize_t n = ::read(closedEvent_, &drained, sizeof drained);
    }
    cancelled_ = false;
    open_ = true;
    return 0;
}

void TCupsDevice::cancelIo() {
    cancelled_ = true;
    if (closedEvent_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(closedEvent_, &one, sizeof one);
    }
}

int TCupsDevice::close() {
    open_ = false;
    if (closedEvent_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(closedEvent_, &one, sizeof one);
    }
    return 0;
}

bool TCupsDevice::isOpen() const {
    return open_;
}

int TCupsDevice::flush() {
    // A broken standard output shows up as a failed write; flushing only hands on what is buffered.
    std::fflush(stdout);
    return 0;
}

int64_t TCupsDevice::read(uint8_t* buf, uint32_t len) {
    if (!open_ || len > maxRead) {
        return -1;
    }
    if (backChannelEnded_) {
        return 0;
    }
    // libcups 2.4.2 goes on to a blocking read when its zero time-out expires, so the back channel
    // is asked first whether anything (data, end or error) is waiting.
    pollfd backChannel{kBackChannelFd, POLLIN, 0};
    if (::poll(&backChannel, 1, 0) <= 0) {
        return 0;
    }
    if ((backChannel.revents & POLLNVAL) != 0) {
        // No descriptor 3 at all: libcups would retry its select on it for ever.
        return 0;
    }
    // An empty back channel and a broken one both read as nothing.
    const ssize_t n = cupsBackChannelRead(reinterpret_cast<char*>(buf), len, 0.0);
    if (n < 0) {
        return 0;
    }
    if (n == 0) {
        // Ready, yet nothing to read: the end of input. A stream socket at its end stays ready for
        // good, so a wait on it would return at once for ever.
        backChannelEnded_ = true;
    }
    return n;
}

void TCupsDevice::discardInput() {
    uint8_t dropped[1024];
    while (read(dropped, static_cast<uint32_t>(std::min<size_t>(sizeof dropped, maxRead))) > 0) {
    }
}

bool TCupsDevice::waitReadable(int timeoutMs) {
    if (!open_) {
        return false;
    }
    if (backChannelEnded_) {
        // Nothing will come: pausing keeps a caller that waits on it from spinning until its time-out.
        return UsbDevice::waitReadable(timeoutMs);
    }
    pollfd waitOn[] = {{kBackChannelFd, POLLIN, 0}, {closedEvent_, POLLIN, 0}};
    const nfds_t count = closedEvent_ >= 0 ? 2 : 1;
    const int ready = ::poll(waitOn, count, timeoutMs < 0 ? 0 : timeoutMs);
    const pollfd& backChannel = waitOn[0];
    if (!open_) {
        return false;
    }
    if (ready < 0 && errno != EINTR) {
        return UsbDevice::waitReadable(timeoutMs);
    }
    if (ready > 0 && (backChannel.revents & POLLIN) == 0) {
        // A back channel that has ended or was never there stays "ready" and reads nothing; pausing
        // as before keeps a caller that waits on it from spinning until its time-out.
        return UsbDevice::waitReadable(timeoutMs);
    }
    return ready != 0;
}

int64_t TCupsDevice::write(const uint8_t* buf, uint32_t len) {
    if (!open_ || len > maxWrite) {
        return -1;
    }
    // Straight to the descriptor: a blocking stdio write could not be ended by anybody. Nothing
    // else of the filter writes standard output while the device is in use.
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeWaitMs_);
    uint32_t done = 0;
    while (done < len) {
        if (!open_ || cancelled_) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waitOn[] = {{STDOUT_FILENO, POLLOUT, 0}, {closedEvent_, POLLIN, 0}};
        const nfds_t count = closedEvent_ >= 0 ? 2 : 1;
        const int ready = ::poll(waitOn, count, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0 || (waitOn[0].revents & POLLOUT) == 0) {
            if ((waitOn[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                break;
            }
            continue;
        }
        // With room reported, a pipe takes PIPE_BUF bytes without waiting.
        const ssize_t n = ::write(STDOUT_FILENO, buf + done, std::min<uint32_t>(len - done, PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    // What went out counts: the caller must know where a frame was cut.
    if (done == len || done > 0) {
        return done;
    }
    return -1;
}

} // namespace transport
} // namespace thrift
} // namespace apache
