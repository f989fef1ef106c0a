/*
 * Moves a job from an input descriptor to a TCP socket, and hands the socket's replies to the CUPS
 * back channel, in one poll loop. A block read from the input goes into pending_, writePending()
 * sends what the socket will take, and no more input is read until pending_ is empty, so a slow
 * printer slows the reader. readReplies() sets printerClosed_, which the loops consult before
 * asking for more replies. finish() belongs after a successful relay(), since it closes the
 * sending side without looking at pending_.
 */
#include "RawPortRelay.h"

#include "SideChannelResponder.h"

#include <cups/sidechannel.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Applies to each address tried, so a host with two silent addresses can take 10 seconds to fail.
constexpr int kConnectTimeoutMs = 5000;
// After the job's end a printer that keeps the connection open is taken to be done once it has
// been quiet this long.
constexpr int kQuietAfterJobMs = 2000;
constexpr std::size_t kBlockSize = 65536;
constexpr double kBackChannelTimeout = 5.0;

} // namespace

RawPortRelay::RawPortRelay(std::string host, int port) : host_(std::move(host)), port_(port) {}

// Tries the addresses found for the host in turn and keeps the first that connects. The socket is
// non-blocking from the start, because relay() must be able to go on serving replies and
// side-channel requests while the printer takes no data.
bool RawPortRelay::connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    const int lookup = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        std::fprintf(stderr, "ERROR: Unable to look up printer address %s: %s\n", host_.c_str(),
                     gai_strerror(lookup));
        return false;
    }
    int lastError = 0;
    for (addrinfo* address = found; address != nullptr && !socket_.valid(); address = address->ai_next) {
        UniqueFd candidate(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    address->ai_protocol));
        if (!candidate.valid()) {
            lastError = errno;
            continue;
        }
        if (::connect(candidate.get(), address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            pollfd wait{candidate.get(), POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof(error);
            // Writability alone does not mean success: a refused connection wakes the poll too,
            // and SO_ERROR tells the two apart. When the wait runs out, error is still 0 and
            // ETIMEDOUT is reported instead.
            if (::poll(&wait, 1, kConnectTimeoutMs) != 1 ||
                getsockopt(candidate.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                lastError = error != 0 ? error : ETIMEDOUT;
                continue;
            }
        }
        // A USB link sends every byte at once; without this, the tail of each frame would wait for
        // the printer's delayed acknowledgement, which it sends only after replying to the frame.
        const int on = 1;
        setsockopt(candidate.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        socket_ = std::move(candidate);
    }
    freeaddrinfo(found);
    if (!socket_.valid()) {
        std::fprintf(stderr, "ERROR: Unable to connect to printer %s:%d: %s\n", host_.c_str(), port_,
                     std::strerror(lastError));
        return false;
    }
    std::fprintf(stderr, "DEBUG: connected to printer %s:%d\n", host_.c_str(), port_);
    return true;
}

// True means that the connection still works, not that pending_ is empty: when the socket is full,
// the rest stays for the next POLLOUT. False means that sending failed for good.
bool RawPortRelay::writePending() {
    while (!pending_.empty()) {
        // MSG_NOSIGNAL turns a send on a closed connection into an EPIPE error; without it,
        // SIGPIPE could end the process before the error is logged.
        const ssize_t sent = ::send(socket_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            std::fprintf(stderr, "ERROR: Unable to send job data to printer: %s\n", std::strerror(errno));
            return false;
        }
        // A send may take part of the data: with 65536 bytes pending and 20000 sent, 45536 stay at
        // the front for the next round.
        pending_.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// Takes at most one block per call; whatever is left makes the next poll return at once. The
// callers ignore the result and go by printerClosed_.
bool RawPortRelay::readReplies() {
    char buffer[kBlockSize];
    const ssize_t received = ::recv(socket_.get(), buffer, sizeof(buffer), 0);
    if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        // A reset ends what the printer has to say, like a close.
        std::fprintf(stderr, "DEBUG: printer connection: %s\n", std::strerror(errno));
        printerClosed_ = true;
        return false;
    }
    if (received == 0) {
        printerClosed_ = true;
        return false;
    }
    // After one failed write the back channel is not tried again, as each try could hold up the
    // job for the full timeout. The replies are still received, so that a close by the printer is
    // noticed.
    if (!backChannelBroken_ &&
        cupsBackChannelWrite(buffer, static_cast<std::size_t>(received), kBackChannelTimeout) != received) {
        // The filters may have ended or never asked; the printer's words then have no reader.
        std::fprintf(stderr, "DEBUG: back channel unavailable, dropping printer data\n");
        backChannelBroken_ = true;
    }
    return true;
}

void RawPortRelay::serveSideChannel() {
    // Served until the filters' end closes: a question that went wrong leaves the next ones served.
    if (responder_ != nullptr && responder_->serveOne() == SideChannelResponder::Served::Closed) {
        // Without a responder CUPS_SC_FD is left out of the poll sets; a closed channel would
        // otherwise be ready every time and keep the loop spinning.
        responder_ = nullptr;
    }
}

bool RawPortRelay::relay(int input) {
    bool inputOpen = true;
    char buffer[kBlockSize];
    bool held = false;
    std::chrono::steady_clock::time_point heldUntil{};
    while (inputOpen || !pending_.empty()) {
        int waitMs = -1;
        // Checked between blocks, so the hold can start late: with holdAfter_ at 100000 and full
        // blocks of 65536, it begins after 131072 bytes. A value of 0 holds before the first read,
        // a negative one never, and held makes sure it happens once.
        if (!held && holdAfter_ >= 0 && relayed_ >= holdAfter_) {
            held = true;
            heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(holdSeconds_);
            std::fprintf(stderr, "DEBUG: holding the job's data for %d seconds\n", holdSeconds_);
        }
        const bool holding = held && std::chrono::steady_clock::now() < heldUntil;
        if (holding) {
            // The cast drops the fraction of a millisecond, so one is added: with 1999.6 ms left
            // the wait is 2000, not 1999, and the loop does not wake just before the hold ends.
            waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          heldUntil - std::chrono::steady_clock::now())
                                          .count()) +
                     1;
        }
        pollfd fds[3];
        nfds_t count = 0;
        // A slot of -1 marks a descriptor that is not polled in this round; the positions of the
        // others shift with what is included.
        int inputSlot = -1;
        int socketSlot = -1;
        int sideSlot = -1;
        // Reading waits until the printer has taken the previous block.
        if (inputOpen && pending_.empty() && !holding) {
            inputSlot = static_cast<int>(count);
            fds[count++] = {input, POLLIN, 0};
        }
        if (socket_.valid()) {
            short events = pending_.empty() ? 0 : POLLOUT;
            // After end of stream a socket stays readable, so asking for POLLIN again would make
            // every poll return at once.
            if (!printerClosed_) {
                events |= POLLIN;
            }
            socketSlot = static_cast<int>(count);
            fds[count++] = {socket_.get(), events, 0};
        }
        if (responder_ != nullptr) {
            sideSlot = static_cast<int>(count);
            fds[count++] = {CUPS_SC_FD, POLLIN, 0};
        }
        if (::poll(fds, count, waitMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "ERROR: poll: %s\n", std::strerror(errno));
            return false;
        }

        if (sideSlot >= 0 && fds[sideSlot].revents != 0) {
            serveSideChannel();
        }
        if (socketSlot >= 0 && (fds[socketSlot].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            !printerClosed_) {
            readReplies();
        }
        // With pending_ already empty, as when POLLERR comes alone, writePending() returns true
        // without touching the socket.
        if (socketSlot >= 0 && (fds[socketSlot].revents & (POLLOUT | POLLERR)) != 0 && !writePending()) {
            return false;
        }
        // Any event counts, not just POLLIN: a pipe whose writer has gone may report POLLHUP
        // alone, and the read then returns the 0 that ends the job.
        if (inputSlot >= 0 && fds[inputSlot].revents != 0) {
            const ssize_t got = ::read(input, buffer, sizeof(buffer));
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                std::fprintf(stderr, "ERROR: Unable to read print data: %s\n", std::strerror(errno));
                return false;
            }
            if (got == 0) {
                inputOpen = false;
                continue;
            }
            // Tested after the end-of-input check, so a printer that closes once it has the whole
            // job is no error; it is one when further data arrives.
            if (printerClosed_) {
                std::fprintf(stderr, "ERROR: The printer closed the connection before the end of the job\n");
                return false;
            }
            if (!socket_.valid() && !connect()) {
                return false;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
            relayed_ += got;
            // Sends at once instead of waiting for another poll; what the socket refuses is picked
            // up through POLLOUT.
            if (!writePending()) {
                return false;
            }
        }
    }
    return true;
}

// Blocks without a time limit until pending_ is empty, and reads no input meanwhile. Replies are
// still taken in, since a printer that cannot get rid of its answers may stop accepting data.
bool RawPortRelay::drainOutput() {
    while (!pending_.empty()) {
        pollfd wait{socket_.get(), static_cast<short>(POLLOUT | (printerClosed_ ? 0 : POLLIN)), 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) {
            return false;
        }
        if ((wait.revents & POLLIN) != 0) {
            readReplies();
        }
        // A hang-up also leads to a send attempt, whose error ends the loop; after an interrupted
        // poll revents is 0 and the wait simply starts again.
        if ((wait.revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && !writePending()) {
            return false;
        }
    }
    return true;
}

// Closes just the sending direction, so the printer sees the end of the job and can still answer.
// Does nothing when no connection was made, as with an empty job.
void RawPortRelay::finish() {
    if (!socket_.valid()) {
        return;
    }
    ::shutdown(socket_.get(), SHUT_WR);
    while (!printerClosed_) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {CUPS_SC_FD, POLLIN, 0}};
        const nfds_t count = responder_ != nullptr ? 2 : 1;
        // The quiet time starts afresh with each event, side-channel requests included, so a
        // printer that keeps talking is heard out.
        const int ready = ::poll(fds, count, kQuietAfterJobMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (count == 2 && fds[1].revents != 0) {
            serveSideChannel();
        }
        if (fds[0].revents != 0) {
            readReplies();
        }
    }
    socket_.reset();
}
