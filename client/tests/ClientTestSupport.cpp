/*
 * Supports the client tests with loopback addresses and ports, a one-peer TCP server, a log
 * recorder, a meter of timer gaps and a pair of background connections. The sockets are plain
 * POSIX ones, and waits for input go through poll with a time limit, so a silent peer ends a wait
 * instead of hanging the test. The log recorder keeps its lines in file-level state behind a
 * mutex, because Qt calls a message handler on the thread that logs. The background connections
 * hand their result over through an atomic flag that is set last.
 */
#include "ClientTestSupport.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

namespace {

bool canListen(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    int on = 1;
    // On Linux this lets bind succeed over old connections in TIME_WAIT, while a port with a live
    // listener still refuses.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // The bind itself is the test. The socket is closed again before the answer is returned, so
    // the answer holds only for that moment.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0;
    ::close(fd);
    return free;
}

std::mutex captureLock;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        // Held only for the append: the previous handler runs after the lock is gone, so a slow
        // one does not block lines() or other logging threads.
        std::lock_guard<std::mutex> hold(captureLock);
        captured << message;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

} // namespace

std::string freeLoopbackAddress(std::initializer_list<int> ports) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> part(1, 254);
    // Draws until one address has all the ports free, with no limit on the tries. An empty port
    // list accepts the first draw.
    for (;;) {
        const std::string address = "127.61." + std::to_string(part(pick)) + "." + std::to_string(part(pick));
        bool free = true;
        for (int port : ports) {
            free = free && canListen(address, port);
        }
        if (free) {
            return address;
        }
    }
}

// Binds to port 0 so that the kernel picks a port, then asks getsockname which one it was. Nothing
// reserves the port after the close.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where));
    socklen_t length = sizeof(where);
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    ::close(fd);
    return ntohs(where.sin_port);
}

// The port stays zero from the value-initialization, so the kernel chooses it. Once listen has
// run, clients can finish connecting before the test calls accept().
LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof(where));
    socklen_t length = sizeof(where);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    ::listen(fd_, 8);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd_);
    if (peer_ >= 0) {
        ::close(peer_);
    }
}

bool LoopbackListener::accept() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 1000) != 1) {
        return false;
    }
    // The former peer is closed only when a new connection is waiting; after a time-out it stays
    // usable.
    if (peer_ >= 0) {
        ::close(peer_);
    }
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
}

bool LoopbackListener::peerClosed() const {
    pollfd ready{peer_, POLLIN, 0};
    char byte = 0;
    // recv gives 0 only at the end of input. A byte that was still waiting is consumed and makes
    // the answer false.
    return ::poll(&ready, 1, 1000) == 1 && ::recv(peer_, &byte, 1, 0) == 0;
}

std::string LoopbackListener::read(size_t n) const {
    std::string bytes;
    while (bytes.size() < n) {
        pollfd ready{peer_, POLLIN, 0};
        // The two seconds apply to each piece, not to the whole read.
        if (::poll(&ready, 1, 2000) != 1) {
            break;
        }
        char buffer[4096];
        // Never asks for more than is still missing, so the bytes after n stay for the next read.
        // For n = 5000 the first call takes at most 4096, and the next at most 904 if the first
        // was full.
        const ssize_t got = ::recv(peer_, buffer, std::min(sizeof(buffer), n - bytes.size()), 0);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

LogCapture::LogCapture() {
    // The list outlives each capture, so lines of an earlier one are dropped before the handler
    // goes in.
    clear();
    previousHandler = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList LogCapture::lines() const {
    std::lock_guard<std::mutex> hold(captureLock);
    return captured;
}

int LogCapture::count(std::initializer_list<const char*> parts) const {
    int found = 0;
    for (const QString& line : lines()) {
        // Starts true, so a line counts once when no part is missing, and an empty parts list
        // counts all lines.
        bool all = true;
        for (const char* part : parts) {
            all = all && line.contains(QString::fromUtf8(part));
        }
        found += all ? 1 : 0;
    }
    return found;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> hold(captureLock);
    captured.clear();
}

Heartbeat::Heartbeat() {
    // restart() returns the milliseconds since the last tick and begins the next gap. Ticks need
    // the thread's event loop, so a thread blocked for 300 ms shows up as a gap of about that
    // length.
    QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
    since_.start();
    timer_.start(20);
}

qint64 Heartbeat::longestGap() const {
    // The gap still running counts too, so a stall is seen before the next tick ends it.
    return std::max(longest_, since_.elapsed());
}

namespace {

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

LockNewcomers::LockNewcomers(int port, const std::string& text, int delayMs) {
    // Connected before the thread starts, so the silent newcomer is at the port ahead of the
    // speaker.
    silent_ = connectLoopback(port);
    speaker_ = std::thread([this, port, text, delayMs] {
        const int fd = connectLoopback(port);
        if (fd < 0) {
            // A failed connection also ends as done, with an empty answer.
            done_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        std::string reply;
        char buffer[256];
        // Until the holder closes, or 20 s without a byte.
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 20000) <= 0) {
                break;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            reply.append(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        // Written before done_ is set: whoever sees done_ true may read answer_ without a lock.
        answer_ = reply;
        done_ = true;
    });
}

LockNewcomers::~LockNewcomers() {
    // The silent connection stays open until the speaker has finished, so the holder faces both
    // during the whole exchange.
    speaker_.join();
    if (silent_ >= 0) {
        ::close(silent_);
    }
}
