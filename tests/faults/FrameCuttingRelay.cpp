/*
 * Relays TCP connections port by port between clients and a printer, and breaks one of them in the
 * middle of a chosen frame from the printer. The constructor opens the listeners and starts one
 * thread; run() does the accepting, copying and closing there until the destructor sets stop_.
 * Bytes from the client pass unexamined, while the printer's are followed as frames of a four-byte
 * big-endian length and a body. A failed listen leaves its text in failure_ and no thread runs.
 */
#include "FrameCuttingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// inet_pton resolves no names, so host has to be a dotted IPv4 address.
sockaddr_in addressOf(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into a false result; a plain send would raise
        // SIGPIPE and could end the whole process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One relayed connection and where the printer's side stands in its current frame.
struct Link {
    // -1 marks a descriptor not opened yet, which the destructor skips. The Link owns both, so it
    // is held by unique_ptr: a copy would close them twice.
    int client = -1;
    int printer = -1;
    int port = 0;
    uint8_t header[4] = {};
    // This and bodyLeft outlive a single recv, since a header or body may arrive in pieces.
    size_t headerBytes = 0;
    uint64_t bodyLeft = 0;
    uint64_t cutAfter = 0; // body bytes still to pass before the cut, when cutting
    bool cutting = false;

    ~Link() {
        for (int fd : {client, printer}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

} // namespace

FrameCuttingRelay::FrameCuttingRelay(const std::string& listenAddress, const std::string& printerAddress,
                                     const std::vector<int>& ports, int cutPort, int cutFrame)
    : listenAddress_(listenAddress), printerAddress_(printerAddress), cutPort_(cutPort), cutFrame_(cutFrame) {
    for (int port : ports) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = addressOf(listenAddress, port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0) {
            // The text is built before close(), which could change errno.
            failure_ =
                "cannot listen on " + listenAddress + ":" + std::to_string(port) + ": " + strerror(errno);
            close(fd);
            break;
        }
        listeners_.emplace_back(fd, port);
    }
    // Every port is already listening here, so a client may connect as soon as the constructor
    // returns.
    if (failure_.empty()) {
        thread_ = std::thread([this] { run(); });
    }
}

FrameCuttingRelay::~FrameCuttingRelay() {
    // The thread polls the listeners, so they are closed only after it has ended; the links are
    // run()'s own and close as it returns.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const auto& listener : listeners_) {
        close(listener.first);
    }
}

void FrameCuttingRelay::run() {
    std::vector<std::unique_ptr<Link>> links;
    // Counted over all connections to cutPort_, so the cut can fall on a later connection, and it
    // is chosen only once.
    int framesSeen = 0;
    uint8_t buffer[65536];
    while (!stop_) {
        std::vector<pollfd> fds;
        for (const auto& listener : listeners_) {
            fds.push_back({listener.first, POLLIN, 0});
        }
        for (const auto& link : links) {
            fds.push_back({link->client, POLLIN, 0});
            fds.push_back({link->printer, POLLIN, 0});
        }
        // The timeout bounds how long an idle relay takes to notice stop_.
        if (poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        // Connections accepted now are polled from the next round on.
        const size_t polled = links.size();
        size_t i = 0;
        for (const auto& listener : listeners_) {
            if (fds[i++].revents & POLLIN) {
                auto link = std::make_unique<Link>();
                link->port = listener.second;
                link->client = accept4(listener.first, nullptr, nullptr, SOCK_CLOEXEC);
                link->printer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in printer = addressOf(printerAddress_, listener.second);
                // If the printer can't be reached, the Link is dropped here and its destructor
                // hangs up on the client.
                if (link->client >= 0 && connect(link->printer, reinterpret_cast<const sockaddr*>(&printer),
                                                 sizeof printer) == 0) {
                    links.push_back(std::move(link));
                }
            }
        }
        std::vector<Link*> finished;
        for (size_t l = 0; l < polled; ++l) {
            Link& link = *links[l];
            // Listeners come first in fds, then two entries per link: with 2 listeners, link 1 has
            // entries 4 and 5.
            const pollfd& fromClient = fds[listeners_.size() + 2 * l];
            const pollfd& fromPrinter = fds[listeners_.size() + 2 * l + 1];
            // Any event counts, not just POLLIN: after a hangup or error recv returns 0 or less,
            // which ends the link.
            if (fromClient.revents != 0) {
                const ssize_t n = recv(link.client, buffer, sizeof buffer, 0);
                if (n <= 0 || !writeAll(link.printer, buffer, static_cast<size_t>(n))) {
                    finished.push_back(&link);
                    continue;
                }
            }
            if (fromPrinter.revents == 0) {
                continue;
            }
            const ssize_t n = recv(link.printer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                finished.push_back(&link);
                continue;
            }
            // Walk the printer's bytes frame by frame; stop at the cut.
            size_t passed = 0;
            bool closeNow = false;
            while (passed < static_cast<size_t>(n) && !closeNow) {
                if (link.headerBytes < 4) {
                    link.header[link.headerBytes++] = buffer[passed++];
                    if (link.headerBytes == 4) {
                        const uint32_t length = (uint32_t(link.header[0]) << 24) |
                                                (uint32_t(link.header[1]) << 16) |
                                                (uint32_t(link.header[2]) << 8) | uint32_t(link.header[3]);
                        link.bodyLeft = length;
                        if (link.port == cutPort_ && ++framesSeen == cutFrame_) {
                            link.cutting = true;
                            // A 10-byte body is cut after 5 bytes; a 1-byte body after none, so
                            // the client gets only its header.
                            link.cutAfter = length / 2;
                        }
                        if (link.bodyLeft == 0) {
                            link.headerBytes = 0;
                        }
                    }
                    continue;
                }
                uint64_t take = std::min<uint64_t>(link.bodyLeft, static_cast<uint64_t>(n) - passed);
                // With 5 bytes to go, a piece of 3 passes whole and leaves 2; a following piece of
                // 7 is trimmed to 2 and ends the link.
                if (link.cutting && take >= link.cutAfter) {
                    take = link.cutAfter;
                    closeNow = true;
                }
                passed += static_cast<size_t>(take);
                link.bodyLeft -= take;
                if (link.cutting) {
                    link.cutAfter -= take;
                }
                if (link.bodyLeft == 0 && !closeNow) {
                    link.headerBytes = 0;
                }
            }
            // The bytes up to the cut are sent before the link closes, so the client sees a
            // truncated frame.
            if (!writeAll(link.client, buffer, passed) || closeNow) {
                if (closeNow) {
                    cut_ = true;
                }
                finished.push_back(&link);
            }
        }
        // Erasing waits until here because the loop above matches links to fds by index.
        for (Link* done : finished) {
            for (auto it = links.begin(); it != links.end(); ++it) {
                if (it->get() == done) {
                    links.erase(it);
                    break;
                }
            }
        }
    }
}
