// qmvmon: the last filter of a print queue for the system's printers. CUPS runs it once per job
// with the job on standard input; it copies the job through or submits it to the printer over the
// secured RPC, and ends with the job's audit record on standard error.

#include "CupsMessages.h"
#include "FilterRun.h"
#include "FilterSettings.h"
#include "Utils.h"

#include <cups/backend.h>

#include <csignal>

namespace {

// The program name and five arguments: job-id, user, title, copies, options; then, as for every
// CUPS filter, the job's file when the filter is the queue's first (standard input otherwise).
constexpr int kArgumentCount = 6;
constexpr int kArgumentCountWithFile = 7;

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Reads of the job restart after the signal; the loops look at the flag where they wait.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    // A backend that went away shows up as a failed write, not as the end of the filter.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char* argv[]) {
    cancelFlag = 0;
    installSignalHandlers();
    routeThriftMessages();
    if (argc != kArgumentCount && argc != kArgumentCountWithFile) {
        cupsUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "qmvmon", FilterRun::kVersion);
        return CUPS_BACKEND_FAILED;
    }
    FilterRun run(FilterSettings::load(), argv, argc == kArgumentCountWithFile ? argv[6] : nullptr);
    return run.execute();
}
