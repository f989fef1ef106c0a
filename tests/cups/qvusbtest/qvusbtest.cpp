// A CUPS backend for tests: it stands for a USB printer (its scheme contains "usb", so that the
// print filter takes the USB path) but carries the job over TCP to a printer simulator's raw port,
// hands the simulator's answers to the filters' back channel and answers the side channel with a
// device ID whose print mode and status the queue's device URI chooses (see TestPrinterProfile.h).
#include "RawPortRelay.h"
#include "SideChannelResponder.h"
#include "TestPrinterProfile.h"
#include "UniqueFd.h"

#include <cups/backend.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::string programName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

// Puts the job on the way to the printer: from the file CUPS names, copies times, or else once
// from standard input.
bool relayJob(RawPortRelay& relay, int argc, char* argv[]) {
    if (argc == 6) {
        return relay.relay(STDIN_FILENO);
    }
    UniqueFd file(::open(argv[6], O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        std::fprintf(stderr, "ERROR: Unable to open print file: %s\n", std::strerror(errno));
        return false;
    }
    const int copies = std::max(1, std::atoi(argv[4]));
    for (int copy = 0; copy < copies; ++copy) {
        if (::lseek(file.get(), 0, SEEK_SET) != 0 || !relay.relay(file.get())) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    std::signal(SIGPIPE, SIG_IGN);
    std::setbuf(stderr, nullptr);

    if (argc == 1) {
        // Device discovery: the queue is set up by hand with the printer's address.
        std::printf("direct %s \"Unknown\" \"Loopback USB test printer\"\n", programName(argv[0]).c_str());
        return CUPS_BACKEND_OK;
    }
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n",
                     programName(argv[0]).c_str());
        return CUPS_BACKEND_FAILED;
    }

    const char* uri = std::getenv("DEVICE_URI");
    if (uri == nullptr) {
        uri = argv[0];
    }
    TestPrinterProfile profile;
    try {
        profile = TestPrinterProfile::fromUri(uri);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ERROR: Bad device URI: %s\n", e.what());
        return CUPS_BACKEND_STOP;
    }

    if (argc == 6) {
        // As CUPS's own backends: a cancelled job's filters are still drained of what they send.
        std::signal(SIGTERM, SIG_IGN);
    }
    RawPortRelay relay(profile.host(), profile.port());
    relay.holdInput(profile.holdAfter(), profile.holdSeconds());
    SideChannelResponder responder(profile, [&relay] { return relay.drainOutput(); });
    if (SideChannelResponder::available()) {
        relay.setResponder(&responder);
    }

    if (!relayJob(relay, argc, argv)) {
        return CUPS_BACKEND_FAILED;
    }
    relay.finish();
    return CUPS_BACKEND_OK;
}
