#ifndef VARNOCK_TESTS_DEAFPEER_H
#define VARNOCK_TESTS_DEAFPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A printer that takes connections and never reads them: the kernel completes each connection
// on the listening socket's queue, and nothing is ever taken off it. The receive buffer is kept
// small, so that a sender soon fills it and its own socket's send buffer, and then waits.
class DeafPeer {
public:
    // Port 0: one the system picks. listening() is false when the address or port cannot be had.
    DeafPeer(const std::string& address, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return;
        }
        const int one = 1;
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Set before listening, so that every connection of the queue takes it over.
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof where;
        if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
            hangUp();
            return;
        }
        port_ = ntohs(where.sin_port);
    }
    ~DeafPeer() { hangUp(); }
    DeafPeer(const DeafPeer&) = delete;
    DeafPeer& operator=(const DeafPeer&) = delete;

    bool listening() const { return fd_ >= 0; }
    int port() const { return port_; }

    // Resets every connection still queued: a sender that still waits gets an error at once.
    void hangUp() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

#endif
