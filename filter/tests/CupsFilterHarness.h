#ifndef QMVMON_TESTS_CUPSFILTERHARNESS_H
#define QMVMON_TESTS_CUPSFILTERHARNESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Runs a filter the way cupsd runs the last filter of a queue: the job on standard input, standard
// output into a pipe towards the backend, file descriptor 3 the back channel (read end of a pipe
// whose write end the backend holds) and 4 the side channel (one end of a socket pair whose other
// end the backend answers), the filter arguments and environment.
//
// With a backend, the harness starts it as cupsd does (its standard input is the filter's output,
// fd 3 the write end of the back channel, fd 4 the other end of the side channel) and copies the
// filter's output through, keeping a copy. Without one, it keeps the output itself, holds the back
// channel open without writing, and closes the far end of the side channel.
class CupsFilterHarness {
public:
    struct Job {
        std::string program;
        // The six words: queue name (as argv[0]), job-id, user, title, copies, options; any other
        // count is passed as given.
        std::vector<std::string> arguments;
        // The whole environment of the filter (nothing is inherited).
        std::map<std::string, std::string> environment;
        // Opened for standard input; may be a folder, whose reads fail.
        std::string inputPath;
        // When set, standard input instead of inputPath (the harness hands the filter a duplicate).
        int inputFd = -1;

        // The backend program, empty for none, and its DEVICE_URI.
        std::string backend;
        std::string backendUri;

        // Called on the harness's thread for every line the filter writes to standard error, with the
        // filter's process id (for example to send it a signal at a chosen point).
        std::function<void(const std::string& line, pid_t filter)> onErrorLine;

        // The filter and its backend are killed when they run longer than this.
        int timeoutSeconds = 60;
    };

    struct Result {
        int exitStatus = -1; // the filter's exit status, or 128 + the signal that ended it
        std::string output;  // every byte the filter wrote to standard output
        std::string errors;  // the filter's standard error
        int backendStatus = -1;
        std::string backendErrors;
        bool timedOut = false;
        std::chrono::steady_clock::time_point filterEnded; // when the filter's exit was seen

        std::vector<std::string> errorLines() const;
        // The one line that begins with prefix, or empty (and a test failure) when there is not
        // exactly one.
        std::string lineStartingWith(const std::string& prefix) const;
    };

    static Result run(const Job& job);
};

#endif
