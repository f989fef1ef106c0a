/*
 * Runs the printer simulator as a child process and gives tests access to what it leaves behind.
 * The constructor makes a temporary work folder, looks for an address with free ports and lets
 * start() fork the program and read its standard output until the ready line. The call log, job
 * records and standard error are then read from files in that folder, which the destructor removes
 * after stopping the child. pid_ carries the state between these steps: above zero while a child
 * is held, -1 otherwise.
 */
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kWaitMillis = 10000;
// A busy machine can hold back a start that loads a large scenario well past kWaitMillis.
constexpr int kReadyWaitMillis = 30000;
constexpr int kStartAttempts = 5;

// The raw port that the arguments give (9100 when they give none).
int rawPort(const std::vector<std::string>& arguments) {
    // The bound i + 1 keeps a trailing --raw-port without a value from reading past the end. For
    // {"--raw-port", "9105"} the result is 9105.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--raw-port") {
            return std::stoi(arguments[i + 1]);
        }
    }
    return 9100;
}

// Whether a listening socket could be bound on each port of the address now.
bool portsFree(const std::string& address, const std::vector<int>& ports) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        return false;
    }
    for (const int port : ports) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        // As the simulator binds: a port in TIME_WAIT after an earlier test is free to it.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        where.sin_port = htons(static_cast<uint16_t>(port));
        // A successful bind is enough to know, so the socket never listens. It is closed at once,
        // which makes the answer true only for this moment.
        const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        close(fd);
        if (!bound) {
            return false;
        }
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the child; -1 when it has not ended within kWaitMillis.
int waitForExit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMillis);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A child ended by a signal gives 128 plus the signal number, as a shell reports it:
            // SIGKILL (9) becomes 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// fork and exec with stdout to a pipe (returned) and stderr to a file.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& stderrPath, int& stdoutRead) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    // Both vectors are complete before the fork, so the child need not allocate. argv points into
    // the strings of words, which must not change or move until execv has run.
    std::vector<std::string> words = {SimulatorProcess::programPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Taken before the fork. If the parent died before prctl took effect, no death signal would
    // come; the child notices because getppid() no longer matches.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Killed with the test that started it, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(fds[1], STDOUT_FILENO);
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
        }
        close(fds[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end open, read would not report end of file after the
    // child ended.
    close(fds[1]);
    stdoutRead = fds[0];
    return pid;
}

} // namespace

std::string SimulatorProcess::programPath() {
    return PRINTER_SIM_PATH;
}

SimulatorProcess::SimulatorProcess(const std::string& address, const std::vector<std::string>& arguments)
    : address_(address) {
    std::string pattern = (std::filesystem::temp_directory_path() / "printer-sim-run-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name. On failure
    // work_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    work_ = pattern;
    output_ = work_ + "/out";
    const std::vector<int> ports = {9202, 9201, rawPort(arguments)};
    // Between the look and the start another process may still take a port: then look again.
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        address_ = freeAddress(address, ports);
        if (address_.empty()) {
            ADD_FAILURE() << "no loopback address with the printer's ports free";
            return;
        }
        // true means that no further attempt is needed, which covers a failed start as well as a
        // ready printer. Only a taken port gives false.
        if (start(arguments, attempt == kStartAttempts)) {
            return;
        }
    }
}

bool SimulatorProcess::start(const std::vector<std::string>& arguments, bool lastTry) {
    std::vector<std::string> all = {"--address", address_, "--output", output_};
    // The caller's arguments come last. A second --output among them does not change output_, so
    // calls(), jobRecord() and readOutputFile() keep looking in the work folder.
    all.insert(all.end(), arguments.begin(), arguments.end());

    int out = -1;
    pid_ = spawn(all, work_ + "/stderr.txt", out);
    if (pid_ <= 0) {
        ADD_FAILURE() << "cannot start " << programPath();
        pid_ = -1;
        return true;
    }
    std::string seen;
    bool portTaken = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMillis);
    // The text is collected because one read may return only part of the ready line. The deadline
    // covers the whole wait: each poll gets just the time that is left.
    while (seen.find("printer-sim ready") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{out, POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
            (got = read(out, buffer, sizeof buffer)) <= 0) {
            // Reached on a timeout, an error or end of file. The child is killed and waited for
            // first, so its error text is complete when searched. spawn() truncates that file, so
            // a message from an earlier attempt cannot count here.
            kill(pid_, SIGKILL);
            waitForExit(pid_);
            pid_ = -1;
            portTaken = standardError().find("cannot listen on") != std::string::npos;
            if (!portTaken || lastTry) {
                ADD_FAILURE() << "printer-sim on " << address_
                              << " did not become ready: " << standardError();
            }
            break;
        }
        seen.append(buffer, static_cast<size_t>(got));
    }
    close(out);
    return !portTaken;
}

std::string SimulatorProcess::freeAddress(const std::string& preferred, const std::vector<int>& ports) {
    if (portsFree(preferred, ports)) {
        return preferred;
    }
    // Spread over a range no test asks for by name, so that parallel tests rarely meet.
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> third(100, 254);
    std::uniform_int_distribution<int> fourth(1, 254);
    for (int tries = 0; tries < 200; ++tries) {
        const std::string candidate =
            "127.0." + std::to_string(third(random)) + "." + std::to_string(fourth(random));
        if (portsFree(candidate, ports)) {
            return candidate;
        }
    }
    return std::string();
}

SimulatorProcess::~SimulatorProcess() {
    // The child must be gone before its folder is removed, or it could still write there. The
    // error_code overload keeps remove_all from throwing out of a destructor.
    stop();
    std::error_code error;
    if (!work_.empty()) {
        std::filesystem::remove_all(work_, error);
    }
}

int SimulatorProcess::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = waitForExit(pid_);
    if (status < 0) {
        kill(pid_, SIGKILL);
        waitForExit(pid_);
    }
    // Forgetting the pid makes a later stop(), such as the destructor's, return -1 without
    // signalling a process that may have been given the same number.
    pid_ = -1;
    return status;
}

std::vector<Json::Value> SimulatorProcess::calls() const {
    std::vector<Json::Value> lines;
    std::istringstream in(readFile(output_ + "/calls.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream text(line);
        // A line that does not parse fails the test but does not end the loop, so the other calls
        // are still returned. A missing log reads as empty text and gives no calls.
        if (Json::parseFromStream(builder, text, &value, &errors)) {
            lines.push_back(value);
        } else {
            ADD_FAILURE() << "call log line is not JSON: " << line;
        }
    }
    return lines;
}

std::vector<Json::Value> SimulatorProcess::calls(const std::string& method) const {
    std::vector<Json::Value> selected;
    for (const auto& call : calls()) {
        if (call["method"].asString() == method) {
            selected.push_back(call);
        }
    }
    return selected;
}

std::string SimulatorProcess::standardError() const {
    return readFile(work_ + "/stderr.txt");
}

std::string SimulatorProcess::readOutputFile(const std::string& name) const {
    return readFile(output_ + "/" + name);
}

Json::Value SimulatorProcess::jobRecord(const std::string& jobId) const {
    Json::Value record;
    std::string errors;
    std::istringstream text(readOutputFile("job-" + jobId + ".json"));
    Json::CharReaderBuilder builder;
    // The parse result is not reported: for a missing file the caller gets a null value and no
    // test failure.
    Json::parseFromStream(builder, text, &record, &errors);
    return record;
}

int SimulatorProcess::runToExit(const std::vector<std::string>& arguments, std::string& standardError) {
    TemporaryFolder folder;
    int out = -1;
    const pid_t pid = spawn(arguments, folder.path() + "/stderr.txt", out);
    if (pid <= 0) {
        return -1;
    }
    int status = waitForExit(pid);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitForExit(pid);
    }
    // Closed only after the program has ended, so that its writes to standard output do not meet a
    // broken pipe.
    close(out);
    standardError = readFile(folder.path() + "/stderr.txt");
    return status;
}
