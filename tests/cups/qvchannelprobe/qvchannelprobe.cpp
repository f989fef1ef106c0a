// A stand-in for qmvmon that also tries the two channels qmvmon relies on under a USB queue: it
// asks the backend for the device ID over the side channel, copies the job to standard output,
// and then waits for the printer's answer on the back channel. What it learns goes to the log as
// "DEBUG: QMVMON probe ..." lines.
#include <cups/sidechannel.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

enum ExitStatus { kOk = 0, kFailed = 1 };

// The backend answers at once; a busy machine under AddressSanitizer may take a second or more to
// schedule it, and a missed answer here fails the smoke test for nothing.
constexpr double kSideChannelTimeout = 10.0;
constexpr double kBackChannelTimeout = 10.0;

// One log line per message: the text must not carry a line end of its own.
std::string printable(const char* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    return text;
}

bool copyJob() {
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof(buffer))) > 0) {
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout) != static_cast<std::size_t>(got)) {
            return false;
        }
    }
    return got == 0 && std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 6) {
        std::fprintf(stderr, "ERROR: QMVMON usage: %s job-id user title copies options\n", argv[0]);
        return kFailed;
    }

    char id[2048];
    int length = sizeof(id);
    const cups_sc_status_t status =
        cupsSideChannelDoRequest(CUPS_SC_CMD_GET_DEVICE_ID, id, &length, kSideChannelTimeout);
    if (status == CUPS_SC_STATUS_OK && length > 0) {
        std::fprintf(stderr, "DEBUG: QMVMON probe device id: %s\n",
                     printable(id, static_cast<std::size_t>(length)).c_str());
    } else {
        std::fprintf(stderr, "DEBUG: QMVMON probe device id failed: %d\n", static_cast<int>(status));
    }

    if (!copyJob()) {
        std::fprintf(stderr, "ERROR: QMVMON probe could not pass the job on\n");
        return kFailed;
    }

    char answer[256];
    const ssize_t got = cupsBackChannelRead(answer, sizeof(answer), kBackChannelTimeout);
    if (got > 0) {
        std::fprintf(stderr, "DEBUG: QMVMON probe back channel: %s\n",
                     printable(answer, static_cast<std::size_t>(got)).c_str());
    } else {
        std::fprintf(stderr, "DEBUG: QMVMON probe back channel: nothing\n");
    }
    return kOk;
}
