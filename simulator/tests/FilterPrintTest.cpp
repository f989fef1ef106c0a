// The print filter qmvmon, the simulator's main client, printing into printer-sim: over the TCP
// channels of an old system, in-band through a stand-in for the CUPS socket backend, passed
// through in COMPAT mode, and through the printer's queue, busy and cancel faults.
// Addresses 127.0.0.36 to 127.0.0.38.

#include "SimulatorProcess.h"
#include "SimulatorSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the print filter as a child process against a simulator and compares the job that arrives,
// the printer's call log and the filter's own output. runFilter() writes the job and a
// configuration to a temporary folder, forks the filter and relays its output until it ends,
// either into a FilterRun or to the raw port. The tests then read the stored job back from the
// simulator. Job sizes are chosen around the filter's data block of 409600 bytes, so the number of
// submits follows from the size.
struct FilterRun {
    // Stays -1 when the pipes cannot be made or the filter is ended by a signal. It is 127 when
    // the filter could not be executed.
    int status = -1;
    std::string output; // what the filter wrote to standard output (nothing goes there in-band)
    std::string errors;
};

// Reads in binary, so job bytes are kept as they are. A file that cannot be opened gives an empty
// string and no error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes everything; stops when the other end has gone.
void writeAll(int fd, const char* data, size_t size, bool isSocket) {
    while (size > 0) {
        // MSG_NOSIGNAL works on sockets alone. For a pipe, the write relies on runFilter() having
        // set SIGPIPE to be ignored, so that a closed reader shows up as an error return.
        const ssize_t n = isSocket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // A call may take just part of the data, so the rest is offered again from where it
        // stopped.
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Runs qmvmon as CUPS runs a queue's last filter: the job on standard input, DEVICE_URI in the
// environment, the back channel on descriptor 3. With `rawAddress` set, a stand-in for the socket
// backend carries the filter's output to the printer's raw port and the printer's answers back.
FilterRun runFilter(const std::string& deviceUri, const std::string& job, const std::string& rawAddress) {
    TemporaryFolder folder;
    const std::string jobPath = folder.path() + "/job";
    std::ofstream(jobPath, std::ios::binary) << job;
    const std::string conf = folder.path() + "/qmvmon.conf";
    std::ofstream(conf) << "builtin_key = " << SimulatorSettings::kDefaultBuiltinKeyHex
                        << "\naccount = defaultUser\n";

    // A filter that has ended closes the back channel under the relay's feet.
    std::signal(SIGPIPE, SIG_IGN);
    // The filter writes to out[1] and reads from back[0]; this process keeps the opposite ends.
    int out[2];
    int back[2];
    if (pipe(out) != 0 || pipe(back) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(jobPath.c_str(), O_RDONLY);
        const int err = open((folder.path() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Comes last because descriptor 3 may already be one of the pipe ends. By now the ones the
        // child needs have been copied to their standard places.
        dup2(back[0], 3);
        setenv("DEVICE_URI", deviceUri.c_str(), 1);
        setenv("PRINTER_MAKE_AND_MODEL", "Ozmira TX4460dn", 1);
        setenv("QMVMON_CONF", conf.c_str(), 1);
        // There is no sixth argument after the program name, which is where CUPS passes a file
        // name, so the job is read from standard input. The job number 42 turns up again in the
        // job ticket that the TCP test checks.
        const char* argv[] = {"simqueue", "42", "alice", "report", "1", "PageSize=A4", nullptr};
        execv(QMVMON_PATH, const_cast<char* const*>(argv));
        // Reached just when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run twice.
        _exit(127);
    }
    // Without this the read loop below would not see the end of the output, because this process
    // would itself hold a write end open.
    close(out[1]);
    close(back[0]);

    FilterRun run;
    int printer = -1;
    if (!rawAddress.empty()) {
        printer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9100);
        inet_pton(AF_INET, rawAddress.c_str(), &address.sin_addr);
        EXPECT_EQ(connect(printer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    std::thread answers;
    if (printer >= 0) {
        // Answers need their own thread: the filter may wait for one before it writes more, while
        // the main loop is blocked reading its output.
        answers = std::thread([printer, back] {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = recv(printer, buffer, sizeof buffer, 0)) > 0) {
                writeAll(back[1], buffer, static_cast<size_t>(n), false);
            }
        });
    }
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        if (printer >= 0) {
            writeAll(printer, buffer, static_cast<size_t>(n), true);
        } else {
            run.output.append(buffer, static_cast<size_t>(n));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (printer >= 0) {
        // Shutdown wakes the thread from recv so that join can return. The descriptors are closed
        // after the join, so the thread cannot use a number that has been given to something else.
        shutdown(printer, SHUT_RDWR);
        answers.join();
        close(printer);
    }
    close(out[0]);
    close(back[1]);
    run.errors = readAll(folder.path() + "/stderr");
    return run;
}

// Appends a pattern that repeats after 251 bytes. As 409600 is not a multiple of 251, a lost,
// doubled or swapped block shifts the pattern and shows in the comparison. A size below the
// header's length gives the header alone.
std::string sampleJob(size_t size) {
    std::string job = "\x1b%-12345X@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE=PCL\n";
    for (size_t i = 0; job.size() < size; ++i) {
        job.push_back(static_cast<char>(i * 7 % 251));
    }
    return job;
}

// Lists the method names in the order of the call log, so a test can compare the whole
// conversation at once.
std::vector<std::string> methods(const SimulatorProcess& printer) {
    std::vector<std::string> names;
    for (const auto& call : printer.calls()) {
        names.push_back(call["method"].asString());
    }
    return names;
}

TEST(FilterPrintTest, PrintsOverTheTcpChannelsOfAnOldSystem) {
    SimulatorProcess printer("127.0.0.36", {"--server-version", "server-1.9.9-1"});
    ASSERT_TRUE(printer.running());
    // 900000 bytes make three blocks, 409600, 409600 and 80800, which are the three submits in the
    // list below.
    const std::string job = sampleJob(900000);
    const FilterRun run = runFilter("socket://" + printer.address(), job, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.output.empty());
    EXPECT_TRUE(printer.readOutputFile("job-1.prn") == job);
    EXPECT_NE(printer.readOutputFile("job-1.xml").find("<CJobID>42</CJobID>"), std::string::npos);
    EXPECT_EQ(methods(printer),
              (std::vector<std::string>{"getVersion", "login", "exportTableData", "getDeviceInfo", "login",
                                        "getSecuritySettings", "requestPrint", "submitJobData",
                                        "submitJobData", "submitJobData", "finishJobData", "logout"}));
    EXPECT_EQ(printer.calls("submitJobData")[0]["port"].asInt(), 9201);
}

TEST(FilterPrintTest, PrintsInBandThroughTheRawPort) {
    SimulatorProcess printer("127.0.0.37");
    ASSERT_TRUE(printer.running());
    const std::string job = sampleJob(500000);
    const FilterRun run = runFilter("socket://" + printer.address(), job, printer.address());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(printer.readOutputFile("job-1.prn") == job);
    for (const auto& call : printer.calls()) {
        // After the control channel (its version check, login, firewall table and the printer's
        // identity) every frame came through the raw port, in either key.
        const bool control = call["method"] == "getVersion" || call["method"] == "exportTableData" ||
                             call["method"] == "getDeviceInfo" ||
                             (call["method"] == "login" && call["port"] == 9202 &&
                              printer.calls("login")[0]["seqid"] == call["seqid"]);
        EXPECT_EQ(call["port"].asInt(), control ? 9202 : 9100) << call.toStyledString();
    }
    // 500000 bytes split into 409600 and 90400.
    EXPECT_EQ(printer.calls("submitJobData").size(), 2u);
    EXPECT_EQ(printer.jobRecord("1")["state"].asString(), "completed");
}

TEST(FilterPrintTest, PassesTheJobThroughInCompatMode) {
    SimulatorProcess printer("127.0.0.38", {"--mode", "COMPAT"});
    ASSERT_TRUE(printer.running());
    const std::string job = sampleJob(300000);
    const FilterRun run = runFilter("socket://" + printer.address() + ":9100", job, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.output == job) << "the job must reach the backend unchanged";
    // The conversation ends after the firewall table: no print request follows, and the job leaves
    // through standard output instead.
    EXPECT_EQ(methods(printer), (std::vector<std::string>{"getVersion", "login", "exportTableData"}));
}

TEST(FilterPrintTest, WaitsInThePrintersQueueAndKeepsABusyPrinterWaiting) {
    SimulatorProcess printer(
        "127.0.0.36", {"--server-version", "server-1.9.9-1", "--fault",
                       R"({"method":"requestPrint","action":"result","code":4,"times":1})", "--fault",
                       R"({"method":"submitJobData","action":"result","code":30002,"after":1,"times":2})"});
    ASSERT_TRUE(printer.running());
    const std::string job = sampleJob(600000);
    const FilterRun run = runFilter("socket://" + printer.address(), job, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(printer.readOutputFile("job-1.prn") == job);
    const auto submits = printer.calls("submitJobData");
    // Guards the two arrays below, which have five entries.
    ASSERT_EQ(submits.size(), 5u);
    const int64_t indexes[] = {0, 1, 1, 1, 2};
    // The second block is refused twice: empty keep-alive blocks wait at its index, and it goes
    // out again at the next one.
    const int64_t rest = static_cast<int64_t>(job.size()) - 409600;
    const int64_t bytes[] = {409600, rest, 0, 0, rest};
    for (size_t i = 0; i < submits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(submits[i]["index"].asInt64(), indexes[i]);
        EXPECT_EQ(submits[i]["bytes"].asInt64(), bytes[i]);
    }
    // One refusal and one accepted request: the two faults keep separate counts, so the queue
    // answer does not affect the submits.
    EXPECT_EQ(printer.calls("requestPrint").size(), 2u);
    EXPECT_FALSE(printer.calls("getPrinterStatus").empty()) << "the filter shows the printer's alerts";
}

TEST(FilterPrintTest, EndsTheJobWhenThePrinterCancelsIt) {
    SimulatorProcess printer(
        "127.0.0.36", {"--server-version", "server-1.9.9-1", "--fault",
                       R"({"method":"submitJobData","action":"result","code":30001,"after":1,"times":-1})"});
    ASSERT_TRUE(printer.running());
    const std::string job = sampleJob(1000000);
    const FilterRun run = runFilter("socket://" + printer.address(), job, "");
    // A cancel at the printer is not a filter failure: it exits with 0 and reports the code on
    // standard error.
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("print server cancel, return code : 30001"), std::string::npos) << run.errors;
    // The job would need three blocks, but the second is answered with 30001, so just the first
    // 409600 bytes are stored and the job is not finished.
    EXPECT_EQ(printer.readOutputFile("job-1.prn"), job.substr(0, 409600));
    EXPECT_EQ(printer.jobRecord("1")["cancelledBy"].asString(), "printer");
    EXPECT_TRUE(printer.calls("finishJobData").empty());
}

} // namespace
