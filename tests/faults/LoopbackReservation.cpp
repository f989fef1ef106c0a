#include "LoopbackReservation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace {

const int kPrinterPorts[] = {9202, 9201, 9100};
// The tests with fixed addresses keep below 127.0.0.100.
constexpr int kFirstHost = 100;
constexpr int kLastHost = 254;

// Where the test programs that run side by side, each with a TMPDIR of its own, meet: the folder
// ctest's runner names (tests/support/own_tmpdir.py), else the temporary folder.
std::string lockPath(const std::string& address) {
    const char* base = std::getenv("QV_TEST_LOCK_DIR");
    if (base == nullptr || *base == '\0') {
        base = std::getenv("TMPDIR");
    }
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-loopback-" + address +
           ".lock";
}

bool portsFree(const std::string& host) {
    std::vector<int> probes;
    bool free = true;
    for (int port : kPrinterPorts) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            free = false;
            break;
        }
        probes.push_back(fd);
        // As the printer binds: a closed connection's TIME_WAIT does not count as taken.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 1) != 0) {
            free = false;
            break;
        }
    }
    for (int fd : probes) {
        close(fd);
    }
    return free;
}

} // namespace

LoopbackReservation::LoopbackReservation() {
    std::vector<int> hosts;
    for (int host = kFirstHost; host <= kLastHost; ++host) {
        hosts.push_back(host);
    }
    std::shuffle(hosts.begin(), hosts.end(), std::mt19937(std::random_device{}()));
    for (int host : hosts) {
        const std::string address = "127.0.0." + std::to_string(host);
        // Another user's lock file cannot be opened: another user's test holds the address.
        const int fd = open(lockPath(address).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            continue;
        }
        // A second reservation of this process locks through its own descriptor and is refused too.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && portsFree(address)) {
            address_ = address;
            lock_ = fd;
            return;
        }
        close(fd);
    }
}

LoopbackReservation::~LoopbackReservation() {
    release();
}

LoopbackReservation::LoopbackReservation(LoopbackReservation&& other) noexcept
    : address_(std::move(other.address_)), lock_(other.lock_) {
    other.address_.clear();
    other.lock_ = -1;
}

LoopbackReservation& LoopbackReservation::operator=(LoopbackReservation&& other) noexcept {
    if (this != &other) {
        release();
        address_ = std::move(other.address_);
        lock_ = other.lock_;
        other.address_.clear();
        other.lock_ = -1;
    }
    return *this;
}

void LoopbackReservation::release() {
    if (lock_ >= 0) {
        close(lock_);
        lock_ = -1;
    }
    address_.clear();
}
