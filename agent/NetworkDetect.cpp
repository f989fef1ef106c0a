#include "NetworkDetect.h"

#include "StartupSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// How often a wait of the probe looks whether the agent is quitting.
constexpr std::chrono::milliseconds kSlice{50};

// A name look-up on a thread of its own: the system's resolver asks each name server in turn for
// longer than the probe's time-out, and cannot be interrupted. The probe gives up on it at its
// time-out or at the quit; the thread ends on its own and touches nothing but this record.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
};

std::shared_ptr<Lookup> startLookup(const std::string& host, quint16 port) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::vector<sockaddr_storage> addresses;
        std::vector<socklen_t> lengths;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
            for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
                sockaddr_storage address{};
                std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
                addresses.push_back(address);
                lengths.push_back(entry->ai_addrlen);
            }
            ::freeaddrinfo(found);
        }
        {
            std::lock_guard<std::mutex> hold(lookup->lock);
            lookup->addresses = std::move(addresses);
            lookup->lengths = std::move(lengths);
            lookup->finished = true;
        }
        lookup->done.notify_all();
    }).detach();
    return lookup;
}

// A TCP connection attempt to address that ends at the deadline or when goOn says so.
bool connectsBefore(const sockaddr_storage& address, socklen_t length, Clock::time_point deadline,
                    const std::atomic<bool>& goOn) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (!connected && errno == EINPROGRESS) {
        while (goOn && Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{fd, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kSlice).count()) + 1);
            if (ready > 0) {
                int error = 0;
                socklen_t size = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
                break;
            }
            if (ready < 0 && errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return connected;
}

} // namespace

network_detect::Target network_detect::configuredTarget() {
    Target target;
    QByteArray json;
    if (!readConfigFile(configFilePath(), json)) {
        return target;
    }
    const QJsonObject config = QJsonDocument::fromJson(json).object();
    const QString host = config.value(QStringLiteral("reachabilityHost")).toString();
    if (!host.isEmpty()) {
        target.host = host;
    }
    const int port = config.value(QStringLiteral("reachabilityPort")).toInt(0);
    if (port > 0 && port <= 65535) {
        target.port = static_cast<quint16>(port);
    }
    return target;
}

network_detect::network_detect(QObject* parent) : network_detect(configuredTarget(), parent) {}

network_detect::network_detect(Target target, QObject* parent)
    : QThread(parent), target_(std::move(target)) {}

network_detect::~network_detect() {
    stop_detect();
    wait();
    // Taken after the loop's last turn let it go: what the loop read is ordered before the end.
    std::lock_guard<std::mutex> hold(stopLock);
}

void network_detect::start_detect() {
    probing = true;
    running = true;
    start();
}

void network_detect::stop_detect() {
    {
        // Set under the lock, so that the pause cannot miss it between its test and its wait.
        std::lock_guard<std::mutex> hold(stopLock);
        running = false;
        probing = false;
    }
    stopped.notify_all();
}

bool network_detect::probe(const QString& host) const {
    // The look-up and the connection share the probe's time-out; the quit ends either at once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(target_.timeoutMs);
    const std::shared_ptr<Lookup> lookup = startLookup(host.toStdString(), target_.port);
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    {
        std::unique_lock<std::mutex> hold(lookup->lock);
        while (!lookup->finished && probing && Clock::now() < deadline) {
            lookup->done.wait_for(hold, kSlice);
        }
        if (!lookup->finished) {
            return false;
        }
        addresses = lookup->addresses;
        lengths = lookup->lengths;
    }
    for (size_t i = 0; i < addresses.size() && probing && Clock::now() < deadline; ++i) {
        if (connectsBefore(addresses[i], lengths[i], deadline, probing)) {
            return true;
        }
    }
    return false;
}

bool network_detect::check_host(const QString& host) {
    connected = probe(host);
    emit send_network_connect_state(connected ? 1 : 0);
    return connected;
}

void network_detect::slot_timeout() {
    onLine = check_host(target_.host);
}

void network_detect::run() {
    while (running) {
        emit sig_isOnLine(check_host(target_.host));
        // The pause sleeps through; the agent's quit ends it at once.
        std::unique_lock<std::mutex> hold(stopLock);
        stopped.wait_for(hold, std::chrono::milliseconds(target_.pauseMs), [this] { return !running; });
    }
    // The destructor takes the lock after this: see there.
    std::lock_guard<std::mutex> hold(stopLock);
}
