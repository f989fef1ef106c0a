/*
 * Runs a filter as a child process, and if the job names a backend, a second child fed with the
 * filter's output. It gathers what they write and how they end into one result. Pipes and a socket
 * pair are made first, then each child is started with its ends as descriptors 0 to 4, and the
 * parent drops its copies so that end of file can travel. Three threads drain the pipes while the
 * calling thread waits for the processes. The result is complete once the threads are joined.
 */
#include "CupsFilterHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Owns one descriptor. Every descriptor of the harness lies at 10 or above and is close-on-exec,
// so that a child gets exactly the ones it is handed.
class Fd {
public:
    Fd() = default;
    // Takes ownership of fd: the original is closed and a duplicate at 10 or above is kept. A
    // negative fd, the result of a failed call, is not duplicated and ends in the throw, with
    // errno from that call.
    explicit Fd(int fd) {
        if (fd >= 0) {
            fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            ::close(fd);
        }
        if (fd_ < 0) {
            throw std::runtime_error(std::string("descriptor: ") + std::strerror(errno));
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        read = Fd(fds[0]);
        write = Fd(fds[1]);
    }
};

// Everything a child needs, made before fork: after it only async-signal-safe calls are made.
class ChildCommand {
public:
    ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment)
        : program_(program), arguments_(arguments) {
        for (const auto& entry : environment) {
            environment_.push_back(entry.first + "=" + entry.second);
        }
        // argv_ and envp_ point into the strings held by this object, so those strings must not
        // change or move while start() may still be called.
        for (std::string& text : arguments_) {
            argv_.push_back(&text[0]);
        }
        argv_.push_back(nullptr);
        // Pointers are taken only after environment_ is full, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (std::string& text : environment_) {
            envp_.push_back(&text[0]);
        }
        envp_.push_back(nullptr);
    }

    // descriptors[i] becomes descriptor i of the child (0 to 4); the rest are closed.
    pid_t start(const std::vector<int>& descriptors) {
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        }
        if (pid == 0) {
            // The sources lie at 10 or above and the targets start at 0, so no dup2 overwrites a
            // source that is still needed. dup2 also clears close-on-exec on the copy, which lets
            // it survive execve.
            for (size_t target = 0; target < descriptors.size(); ++target) {
                if (dup2(descriptors[target], static_cast<int>(target)) < 0) {
                    _exit(127);
                }
            }
            close_range(static_cast<unsigned int>(descriptors.size()), ~0U, 0);
            // A signal mask and ignored signals are inherited through execve. The parent ignores
            // SIGPIPE, so without this reset the child would not be ended by writing to a closed
            // pipe.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            execve(program_.c_str(), argv_.data(), envp_.data());
            // Reached only if execve fails; the parent then sees exit status 127, as it does for a
            // failed dup2.
            _exit(127);
        }
        return pid;
    }

private:
    std::string program_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Repeats after short writes and interrupted calls until everything is written. False means the
// reader is gone or another error occurred; with SIGPIPE ignored, a closed pipe arrives here as a
// failed write.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads fd to its end, handing each piece to sink.
void readToEnd(int fd, const std::function<void(const char*, size_t)>& sink) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the loop just like end of file, so callers cannot tell the two apart.
        if (n <= 0) {
            return;
        }
        sink(buffer, static_cast<size_t>(n));
    }
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        // Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137.
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Waits for pid until deadline; kills it then. Returns the exit status, or -1 after a kill.
int waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    int waitStatus = 0;
    for (;;) {
        // WNOHANG returns 0 while the child is still running. Asking before looking at the clock
        // means that a child already finished at the deadline is not counted as timed out.
        const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
            return statusOf(waitStatus);
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so that no zombie stays behind.
            waitpid(pid, &waitStatus, 0);
            return statusOf(waitStatus);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::vector<std::string> CupsFilterHarness::Result::errorLines() const {
    std::vector<std::string> lines;
    size_t begin = 0;
    // Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b". An
    // unterminated last line is included as well.
    while (begin < errors.size()) {
        size_t end = errors.find('\n', begin);
        if (end == std::string::npos) {
            end = errors.size();
        }
        lines.push_back(errors.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::string CupsFilterHarness::Result::lineStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : errorLines()) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    // A non-fatal check: with no match or several, the test is marked as failed but goes on with
    // an empty string.
    EXPECT_EQ(found.size(), 1u) << "lines starting with \"" << prefix << "\" in:\n" << errors;
    return found.size() == 1 ? found.front() : std::string();
}

CupsFilterHarness::Result CupsFilterHarness::run(const Job& job) {
    // A backend that ends early must not take the test with it.
    signal(SIGPIPE, SIG_IGN);

    Result result;
    // A descriptor given by the job takes precedence over the path. It is duplicated first because
    // Fd closes what it is given, so the caller keeps its own; both share one file offset.
    Fd input(job.inputFd >= 0 ? fcntl(job.inputFd, F_DUPFD_CLOEXEC, 10)
                              : ::open(job.inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    Pipe output;
    Pipe errors;
    Pipe backChannel;
    int sides[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, sides) != 0) {
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    Fd sideChannel(sides[0]);
    Fd backendSide(sides[1]);

    ChildCommand filter(job.program, job.arguments, job.environment);
    const pid_t filterPid = filter.start(
        {input.get(), output.write.get(), errors.write.get(), backChannel.read.get(), sideChannel.get()});
    // The parent's copies must go: while it held a write end, the threads reading output and
    // errors would never see end of file.
    input.reset();
    output.write.reset();
    errors.write.reset();
    backChannel.read.reset();
    sideChannel.reset();

    pid_t backendPid = -1;
    Pipe backendInput;
    Pipe backendErrors;
    if (!job.backend.empty()) {
        std::map<std::string, std::string> environment = job.environment;
        environment["DEVICE_URI"] = job.backendUri;
        std::vector<std::string> arguments = job.arguments;
        if (!arguments.empty()) {
            // The backend gets the filter's arguments, except that argument 0 is the device URI,
            // which DEVICE_URI carries too.
            arguments[0] = job.backendUri;
        }
        ChildCommand backend(job.backend, arguments, environment);
        Fd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        backendPid = backend.start({backendInput.read.get(), nothing.get(), backendErrors.write.get(),
                                    backChannel.write.get(), backendSide.get()});
        // Leaves the backend as the holder of this write end, so the filter can see end of file on
        // the back channel once the backend is finished.
        backChannel.write.reset();
    }
    backendInput.read.reset();
    backendErrors.write.reset();
    // Without a backend nobody answers the side channel: its requests fail at once.
    backendSide.reset();

    std::thread outputReader([&] {
        bool forwarding = backendPid > 0;
        readToEnd(output.read.get(), [&](const char* data, size_t size) {
            result.output.append(data, size);
            // After the first failed write forwarding stops, but reading goes on. The filter
            // therefore does not block on a full pipe, and result.output still receives
            // everything.
            if (forwarding && !writeAll(backendInput.write.get(), data, size)) {
                forwarding = false;
            }
        });
        // Closing the last write end gives the backend end of file on its input, which tells it
        // that the job is complete.
        backendInput.write.reset();
    });
    std::thread backendErrorReader([&] {
        if (backendPid > 0) {
            readToEnd(backendErrors.read.get(),
                      [&](const char* data, size_t size) { result.backendErrors.append(data, size); });
        }
    });
    // Holds the start of a line whose newline has not arrived yet. If reads bring "ab" and then
    // "c\nd", the callback gets "abc" and "d" waits. Text left without a newline at the end
    // appears in result.errors but is not passed to the callback.
    std::string pending;
    std::thread errorReader([&] {
        readToEnd(errors.read.get(), [&](const char* data, size_t size) {
            result.errors.append(data, size);
            pending.append(data, size);
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (job.onErrorLine) {
                    // Runs on the reader thread while the caller is waiting in run(), so the
                    // callback must synchronize any state it shares with other threads. Error
                    // output is not drained until it returns.
                    job.onErrorLine(line, filterPid);
                }
            }
        });
    });

    // The clock starts after both children are launched. The backend's limit counts from this same
    // deadline: with a timeout of 30 seconds, the filter has 30 and the backend 40. Either one
    // running over sets timedOut.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(job.timeoutSeconds);
    result.exitStatus = waitUntil(filterPid, deadline, result.timedOut);
    result.filterEnded = std::chrono::steady_clock::now();
    if (backendPid > 0) {
        // The backend still hands on the printer's last answers; it ends once the printer is done.
        result.backendStatus = waitUntil(backendPid, deadline + std::chrono::seconds(10), result.timedOut);
    }
    // Without a backend this end has stayed open until now, so the filter saw a silent back
    // channel and not end of file. With one, it is already closed and this does nothing.
    backChannel.write.reset();
    // Each thread fills its own field of result, so no lock is needed, but the fields may be read
    // only after these joins.
    outputReader.join();
    errorReader.join();
    backendErrorReader.join();
    return result;
}
