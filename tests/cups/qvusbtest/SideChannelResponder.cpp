#include "SideChannelResponder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr double kReplyTimeout = 1.0;
// The rest of a request that has begun to arrive comes at once.
constexpr int kRestOfRequestMs = 1000;

// Reads exactly size bytes of one request; Closed at the channel's end, Idle when they do not come.
SideChannelResponder::Served readExactly(char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(CUPS_SC_FD, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            return SideChannelResponder::Served::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return SideChannelResponder::Served::Closed;
        }
        pollfd wait{CUPS_SC_FD, POLLIN, 0};
        if (::poll(&wait, 1, done == 0 ? 0 : kRestOfRequestMs) < 1) {
            return SideChannelResponder::Served::Idle;
        }
    }
    return SideChannelResponder::Served::Answered;
}

} // namespace

SideChannelResponder::SideChannelResponder(TestPrinterProfile& profile, std::function<bool()> drainOutput)
    : profile_(profile), drainOutput_(std::move(drainOutput)) {}

bool SideChannelResponder::available() {
    return fcntl(CUPS_SC_FD, F_GETFD) != -1;
}

SideChannelResponder::Served SideChannelResponder::serveOne() {
    // One request at a time, as the filters' side writes them: the command, a status, the length
    // of the data (two bytes) and the data. Reading more at once would drop the requests after the
    // first (a filter that asked again before the first answer came sends two).
    char header[4];
    Served read = readExactly(header, sizeof header);
    if (read != Served::Answered) {
        return read;
    }
    const size_t length =
        (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
    std::string data(length, '\0');
    if (length > 0 && (read = readExactly(&data[0], length)) != Served::Answered) {
        return read == Served::Closed ? Served::Closed : Served::Idle;
    }
    const auto command = static_cast<cups_sc_command_t>(header[0]);

    std::string reply;
    std::string logged;
    cups_sc_status_t status = CUPS_SC_STATUS_OK;
    switch (command) {
    case CUPS_SC_CMD_SOFT_RESET:
        break;
    case CUPS_SC_CMD_DRAIN_OUTPUT:
        if (!drainOutput_()) {
            status = CUPS_SC_STATUS_IO_ERROR;
        }
        break;
    case CUPS_SC_CMD_GET_BIDI:
        reply.assign(1, static_cast<char>(CUPS_SC_BIDI_SUPPORTED));
        break;
    case CUPS_SC_CMD_GET_DEVICE_ID:
        std::this_thread::sleep_for(std::chrono::milliseconds(profile_.deviceIdDelayMs()));
        reply = profile_.nextDeviceId();
        logged = "DEBUG: device ID \"" + reply + "\"\n";
        break;
    case CUPS_SC_CMD_GET_STATE:
        reply.assign(1, static_cast<char>(profile_.state()));
        break;
    case CUPS_SC_CMD_GET_CONNECTED:
        reply.assign(1, static_cast<char>(CUPS_SC_CONNECTED));
        break;
    default:
        status = CUPS_SC_STATUS_NOT_IMPLEMENTED;
        break;
    }
    // The answer before the log line: cupsd reads the log of all the job's programs behind the rest
    // of its work, and a line that waits for it must not hold the filter's answer.
    const bool answered = cupsSideChannelWrite(command, status, reply.data(), static_cast<int>(reply.size()),
                                               kReplyTimeout) == 0;
    if (!logged.empty()) {
        std::fputs(logged.c_str(), stderr);
    }
    // A filter that has stopped waiting misses one answer; the next question is served all the same.
    return answered ? Served::Answered : Served::Idle;
}
