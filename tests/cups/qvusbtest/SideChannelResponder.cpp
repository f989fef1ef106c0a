#include "SideChannelResponder.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr double kReplyTimeout = 1.0;

} // namespace

SideChannelResponder::SideChannelResponder(TestPrinterProfile& profile, std::function<bool()> drainOutput)
    : profile_(profile), drainOutput_(std::move(drainOutput)) {}

bool SideChannelResponder::available() {
    return fcntl(CUPS_SC_FD, F_GETFD) != -1;
}

bool SideChannelResponder::serveOne() {
    cups_sc_command_t command = CUPS_SC_CMD_NONE;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    char data[2048];
    int length = sizeof(data);
    if (cupsSideChannelRead(&command, &status, data, &length, kReplyTimeout) != 0) {
        return false;
    }

    std::string reply;
    status = CUPS_SC_STATUS_OK;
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
        std::fprintf(stderr, "DEBUG: device ID \"%s\"\n", reply.c_str());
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
    return cupsSideChannelWrite(command, status, reply.data(), static_cast<int>(reply.size()),
                                kReplyTimeout) == 0;
}
