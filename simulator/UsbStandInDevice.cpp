/*
 * Carries device transfers over a TCP stream, with one shared Connection object as the state
 * between threads. open publishes it, close takes it away, and each transfer first loads its own
 * reference, so the descriptor stays valid until that transfer returns. A transfer polls up to the
 * time-out and then makes a single non-blocking socket call. A result of 0 means nothing moved
 * this time and the caller may try again, while -1 means there is no usable connection or the
 * request was too long.
 */
#include "UsbStandInDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

UsbStandInDevice::UsbStandInDevice(std::string host, int port, bool nonblocking, int transferTimeoutMs)
    : UsbDevice(nonblocking, kBlockSize, kBlockSize), host_(std::move(host)), port_(port),
      transferTimeoutMs_(transferTimeoutMs) {}

// The class name is spelled out because virtual dispatch in a destructor stops at this class
// anyway.
UsbStandInDevice::~UsbStandInDevice() {
    UsbStandInDevice::close();
}

UsbStandInDevice::Connection::~Connection() {
    ::close(fd);
}

// Opening an open device succeeds without a new connection and without counting. A failure leaves
// the device closed and the count as it was.
int UsbStandInDevice::open() {
    if (isOpen()) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // Stored atomically once connected, so a transfer on another thread finds either no connection
    // or a finished one.
    std::atomic_store(&connection_, std::make_shared<Connection>(fd));
    ++openings_;
    return 0;
}

int UsbStandInDevice::close() {
    // The exchange hands the connection to one caller: a second close, even at the same moment,
    // gets null and does nothing.
    const std::shared_ptr<Connection> connection = std::atomic_exchange(&connection_, {});
    if (connection) {
        // Wakes a transfer waiting on it; the descriptor closes with the last holder.
        ::shutdown(connection->fd, SHUT_RDWR);
    }
    return 0;
}

// The shut-down connection stays in place, so isOpen still answers true and open would return at
// once. A fresh connection needs close and then open.
void UsbStandInDevice::cancelIo() {
    if (const std::shared_ptr<Connection> connection = std::atomic_load(&connection_)) {
        ::shutdown(connection->fd, SHUT_RDWR);
    }
}

void UsbStandInDevice::discardInput() {
    const std::shared_ptr<Connection> connection = std::atomic_load(&connection_);
    if (!connection) {
        return;
    }
    uint8_t dropped[kBlockSize];
    // Reads until nothing is waiting, the peer has closed or an error comes; MSG_DONTWAIT keeps it
    // from waiting for more.
    while (::recv(connection->fd, dropped, sizeof dropped, MSG_DONTWAIT) > 0) {
    }
}

// Does not wait to fill the buffer: if 8192 bytes are asked for and 100 have arrived, it returns
// 100.
int64_t UsbStandInDevice::read(uint8_t* buf, uint32_t len) {
    const std::shared_ptr<Connection> connection = std::atomic_load(&connection_);
    if (!connection || len > maxRead) {
        return -1;
    }
    const int fd = connection->fd;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, transferTimeoutMs_);
    if (polled == 0) {
        return 0;
    }
    // A signal that interrupts the wait counts as a time-out, not as a lost device.
    if (polled < 0) {
        return errno == EINTR ? 0 : -1;
    }
    // Readiness can be gone by now, for instance if another reader took the bytes. Without
    // MSG_DONTWAIT the call could then block past the time-out; with it the result is 0.
    const ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
    if (n > 0) {
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    // The printer closed its end: the device has gone.
    return -1;
}

// May accept fewer bytes than given, so the caller must go on from the returned count.
int64_t UsbStandInDevice::write(const uint8_t* buf, uint32_t len) {
    const std::shared_ptr<Connection> connection = std::atomic_load(&connection_);
    if (!connection || len > maxWrite) {
        return -1;
    }
    const int fd = connection->fd;
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, transferTimeoutMs_);
    if (polled <= 0) {
        return polled == 0 || errno == EINTR ? 0 : -1;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error, and so into -1, instead of a
    // SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
        return n;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}
