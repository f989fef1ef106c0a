// Runs the real backend program the way cupsd does: job on standard input, back channel on fd 3,
// side channel on fd 4, device URI in DEVICE_URI; a loopback listener plays the printer's raw port.
#include "TemporaryFolder.h"
#include "TestPrinterProfile.h"
#include "UniqueFd.h"

#include <cups/backend.h>
#include <cups/sidechannel.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kWaitMs = 5000;

// The side-channel call only speaks on CUPS_SC_FD, so a request lends that number to the filters'
// end for a moment. Holding the number from the start keeps any other descriptor of this process
// (a fake printer's connection, say) from landing on it and being swapped out under its thread.
[[maybe_unused]] const bool sideChannelNumberHeld = [] {
    if (fcntl(CUPS_SC_FD, F_GETFD) == -1) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup3(null, CUPS_SC_FD, O_CLOEXEC);
        ::close(null);
    }
    return true;
}();

UniqueFd highFd(int fd) {
    // Out of the way of the numbers the child gets (0 to 4).
    UniqueFd moved(fcntl(fd, F_DUPFD_CLOEXEC, 10));
    ::close(fd);
    return moved;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `expected` bytes have come or kWaitMs passed without any.
std::string readSome(int fd, std::size_t expected) {
    std::string data;
    char buffer[4096];
    while (data.size() < expected) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, kWaitMs) != 1) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), expected - data.size()));
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

std::string readToEnd(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, kWaitMs) != 1) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// The printer's raw port: accepts one connection and runs `conversation` on it in a thread.
class FakeRawPort {
public:
    explicit FakeRawPort(std::function<void(int)> conversation) {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 1) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, conversation] {
            pollfd wait{listener_.get(), POLLIN, 0};
            if (::poll(&wait, 1, kWaitMs) != 1) {
                return;
            }
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.valid()) {
                conversation(connection.get());
            }
        });
    }
    ~FakeRawPort() { join(); }

    int port() const { return port_; }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
};

// One run of the backend program with the ends cupsd would hold.
class BackendRun {
public:
    explicit BackendRun(const std::string& uri,
                        std::vector<std::string> args = {"7", "tester", "title", "1", ""}) {
        int input[2];
        int back[2];
        int side[2];
        int errors[2];
        if (::pipe(input) != 0 || ::pipe(back) != 0 || ::socketpair(AF_LOCAL, SOCK_STREAM, 0, side) != 0 ||
            ::pipe(errors) != 0) {
            throw std::runtime_error("cannot make the job's channels");
        }
        UniqueFd childInput = highFd(input[0]);
        input_ = highFd(input[1]);
        backChannel_ = highFd(back[0]);
        UniqueFd childBack = highFd(back[1]);
        sideChannel_ = highFd(side[0]);
        UniqueFd childSide = highFd(side[1]);
        errors_ = highFd(errors[0]);
        UniqueFd childErrors = highFd(errors[1]);
        errorsWrite_ = UniqueFd(fcntl(childErrors.get(), F_DUPFD_CLOEXEC, 10));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childInput.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childErrors.get(), STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childBack.get(), 3);
        posix_spawn_file_actions_adddup2(&actions, childSide.get(), CUPS_SC_FD);

        std::vector<std::string> words{uri};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::string deviceUri = "DEVICE_URI=" + uri;
        std::vector<char*> envp{deviceUri.data(), nullptr};
        const int spawned = posix_spawn(&pid_, QVUSBTEST_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("cannot start " QVUSBTEST_PATH);
        }
    }
    ~BackendRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            exitCode();
        }
    }

    int input() const { return input_.get(); }
    int backChannel() const { return backChannel_.get(); }
    // The filters' end of the side channel, for requests written by hand.
    int sideChannel() const { return sideChannel_.get(); }
    // Fills the backend's standard error as a log reader that has fallen behind leaves it: its next
    // line waits until exitCode() reads it.
    void fillErrors() {
        const int flags = fcntl(errorsWrite_.get(), F_GETFL);
        fcntl(errorsWrite_.get(), F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(4096, '.');
        while (::write(errorsWrite_.get(), chunk.data(), chunk.size()) > 0) {
        }
        fcntl(errorsWrite_.get(), F_SETFL, flags);
    }
    void closeInput() { input_.reset(); }

    // The side-channel request a filter makes, through the CUPS call itself.
    cups_sc_status_t request(cups_sc_command_t command, std::string& reply) {
        UniqueFd held(fcntl(CUPS_SC_FD, F_DUPFD_CLOEXEC, 10));
        ::dup3(sideChannel_.get(), CUPS_SC_FD, O_CLOEXEC);
        char data[2048];
        int length = sizeof(data);
        const cups_sc_status_t status = cupsSideChannelDoRequest(command, data, &length, 1.0);
        ::dup3(held.get(), CUPS_SC_FD, O_CLOEXEC);
        reply.assign(data, status == CUPS_SC_STATUS_OK && length > 0 ? static_cast<std::size_t>(length) : 0);
        return status;
    }
    std::string deviceId() {
        std::string reply;
        EXPECT_EQ(request(CUPS_SC_CMD_GET_DEVICE_ID, reply), CUPS_SC_STATUS_OK);
        return reply;
    }
    int state() {
        std::string reply;
        EXPECT_EQ(request(CUPS_SC_CMD_GET_STATE, reply), CUPS_SC_STATUS_OK);
        return reply.size() == 1 ? static_cast<unsigned char>(reply[0]) : -1;
    }

    // Ends the run (closing its input first) and returns its exit status; stderr is kept.
    int exitCode() {
        if (pid_ <= 0) {
            return exitCode_;
        }
        closeInput();
        sideChannel_.reset();
        errorsWrite_.reset();
        stderrText_ = readToEnd(errors_.get());
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
    }
    const std::string& stderrText() const { return stderrText_; }

private:
    pid_t pid_ = 0;
    UniqueFd input_;
    UniqueFd backChannel_;
    UniqueFd sideChannel_;
    UniqueFd errors_;
    UniqueFd errorsWrite_;
    std::string stderrText_;
    int exitCode_ = -1;
};

std::string loopbackUri(int port, const std::string& options = "") {
    return "qvusbtest://127.0.0.1:" + std::to_string(port) + (options.empty() ? "" : "/?" + options);
}

// A port nothing listens on: bound, never listening, so a connection is refused.
struct ClosedPort {
    ClosedPort() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    UniqueFd socket;
    int port = 0;
};

TEST(TestPrinterProfileTest, ReadsAddressAndDeviceIdFromUri) {
    struct Case {
        const char* uri;
        const char* host;
        int port;
        const char* modeAndStatus;
        cups_sc_state_t state;
    };
    const Case cases[] = {
        {"qvusbtest://127.0.0.2", "127.0.0.2", 9100, "MOD:STANDARD;PSTS:ONLINE;", CUPS_SC_STATE_ONLINE},
        {"qvusbtest://127.0.0.2:9101/", "127.0.0.2", 9101, "MOD:STANDARD;PSTS:ONLINE;", CUPS_SC_STATE_ONLINE},
        {"qvusbtest://localhost:9100/?mod=COMPAT", "localhost", 9100, "MOD:COMPAT;PSTS:ONLINE;",
         CUPS_SC_STATE_ONLINE},
        {"qvusbtest://h:1/?psts=OFFLINE&mod=FORWARD", "h", 1, "MOD:FORWARD;PSTS:OFFLINE;",
         CUPS_SC_STATE_OFFLINE},
        // Texts a printer should not send reach the filter unchanged.
        {"qvusbtest://h/?mod=compat&psts=BUSY", "h", 9100, "MOD:compat;PSTS:BUSY;", CUPS_SC_STATE_ERROR},
        {"qvusbtest://h/?mod=&psts=", "h", 9100, "MOD:;PSTS:;", CUPS_SC_STATE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        TestPrinterProfile profile = TestPrinterProfile::fromUri(c.uri);
        EXPECT_EQ(profile.host(), c.host);
        EXPECT_EQ(profile.port(), c.port);
        EXPECT_EQ(profile.state(), c.state);
        const std::string id = profile.nextDeviceId();
        EXPECT_NE(id.find("MFG:Ozmira;"), std::string::npos) << id;
        EXPECT_NE(id.find(c.modeAndStatus), std::string::npos) << id;
        EXPECT_EQ(profile.deviceIdDelayMs(), 0);
    }
    EXPECT_EQ(TestPrinterProfile::fromUri("qvusbtest://h/?late=1500").deviceIdDelayMs(), 1500);
}

TEST(TestPrinterProfileTest, RejectsUrisItCannotHonour) {
    for (const char* uri :
         {"qvusbtest://", "qvusbtest:///?mod=COMPAT", "qvusbtest://h/path", "qvusbtest://h/?color=1",
          "qvusbtest://h/?mod", "qvusbtest://h/?mod=A;PSTS:ONLINE", "qvusbtest://h/?offline=-1",
          "qvusbtest://h/?offline=x", "qvusbtest://h/?offline=1001", "qvusbtest://h/?late=10001",
          "qvusbtest://h/?late=-5", "qvusbtest://h/?holdafter=-1", "qvusbtest://h/?holdfor=1s",
          "qvusbtest://h/?holdafter=", "qvusbtest://h/?holdfor=3601"}) {
        SCOPED_TRACE(uri);
        EXPECT_THROW(TestPrinterProfile::fromUri(uri), std::invalid_argument);
    }
}

TEST(TestPrinterProfileTest, ReadsWhenThePrinterStopsTakingData) {
    EXPECT_EQ(TestPrinterProfile::fromUri("qvusbtest://h/").holdAfter(), -1);
    const TestPrinterProfile profile =
        TestPrinterProfile::fromUri("qvusbtest://h/?holdafter=600000&holdfor=16");
    EXPECT_EQ(profile.holdAfter(), 600000);
    EXPECT_EQ(profile.holdSeconds(), 16);
}

TEST(TestPrinterProfileTest, ReportsOfflineForTheFirstAnswersOnly) {
    TestPrinterProfile profile = TestPrinterProfile::fromUri("qvusbtest://h/?offline=2&psts=ONLINE");
    EXPECT_EQ(profile.state(), CUPS_SC_STATE_OFFLINE);
    EXPECT_NE(profile.nextDeviceId().find("PSTS:OFFLINE;"), std::string::npos);
    EXPECT_NE(profile.nextDeviceId().find("PSTS:OFFLINE;"), std::string::npos);
    EXPECT_EQ(profile.state(), CUPS_SC_STATE_ONLINE);
    EXPECT_NE(profile.nextDeviceId().find("PSTS:ONLINE;"), std::string::npos);
    EXPECT_NE(profile.nextDeviceId().find("PSTS:ONLINE;"), std::string::npos);
}

TEST(QvUsbTestBackendTest, AnswersSideChannelWithoutReachingThePrinter) {
    ClosedPort closed;
    BackendRun run(loopbackUri(closed.port, "mod=COMPAT&offline=6"));

    // A filter polls the status up to seven times before it gives up.
    for (int query = 1; query <= 6; ++query) {
        SCOPED_TRACE(query);
        EXPECT_EQ(run.state(), CUPS_SC_STATE_OFFLINE);
        const std::string id = run.deviceId();
        EXPECT_NE(id.find("MOD:COMPAT;PSTS:OFFLINE;"), std::string::npos) << id;
    }
    EXPECT_EQ(run.state(), CUPS_SC_STATE_ONLINE);
    EXPECT_NE(run.deviceId().find("MOD:COMPAT;PSTS:ONLINE;"), std::string::npos);

    std::string reply;
    EXPECT_EQ(run.request(CUPS_SC_CMD_GET_BIDI, reply), CUPS_SC_STATUS_OK);
    EXPECT_EQ(reply, std::string(1, static_cast<char>(CUPS_SC_BIDI_SUPPORTED)));
    EXPECT_EQ(run.request(CUPS_SC_CMD_GET_CONNECTED, reply), CUPS_SC_STATUS_OK);
    EXPECT_EQ(reply, std::string(1, static_cast<char>(CUPS_SC_CONNECTED)));
    EXPECT_EQ(run.request(CUPS_SC_CMD_DRAIN_OUTPUT, reply), CUPS_SC_STATUS_OK);
    EXPECT_EQ(run.request(CUPS_SC_CMD_SNMP_GET, reply), CUPS_SC_STATUS_NOT_IMPLEMENTED);

    // A job without data (an empty pass-through) needs no printer connection.
    EXPECT_EQ(run.exitCode(), CUPS_BACKEND_OK) << run.stderrText();
}

// Every question is answered, however they come: two that a filter sent before the backend read
// either (it asked again after a late answer), and one that comes while the backend's own log
// cannot be written (cupsd reads the job's log behind the rest of its work). Each in a run of its
// own: a log line of the first run's answers may still be on its way when its answers have come,
// and a log filled then would hold that line, not the answer under test.
TEST(QvUsbTestBackendTest, AnswersEveryQuestionWhateverHoldsItsLog) {
    ClosedPort closed;
    {
        BackendRun run(loopbackUri(closed.port));
        const char request[] = {static_cast<char>(CUPS_SC_CMD_GET_DEVICE_ID), 0, 0, 0};
        ASSERT_TRUE(writeAll(run.sideChannel(), std::string(request, 4) + std::string(request, 4)));
        // Each answer: the command, the status, the length (two bytes) and the device ID.
        std::string answers;
        size_t complete = 0;
        for (size_t at = 0; complete < 2;) {
            const std::string more = readSome(run.sideChannel(), 1);
            if (more.empty()) {
                break;
            }
            answers += more;
            while (answers.size() >= at + 4 &&
                   answers.size() >= at + 4 +
                                         ((static_cast<unsigned char>(answers[at + 2]) << 8) |
                                          static_cast<unsigned char>(answers[at + 3]))) {
                EXPECT_EQ(answers[at], static_cast<char>(CUPS_SC_CMD_GET_DEVICE_ID));
                EXPECT_EQ(answers[at + 1], static_cast<char>(CUPS_SC_STATUS_OK));
                at += 4 + ((static_cast<unsigned char>(answers[at + 2]) << 8) |
                           static_cast<unsigned char>(answers[at + 3]));
                ++complete;
            }
        }
        EXPECT_EQ(complete, 2u) << "answers to two questions sent together";
        EXPECT_EQ(run.exitCode(), CUPS_BACKEND_OK);
    }
    // The backend writes nothing before its first question, so its log is full before any line.
    BackendRun run(loopbackUri(closed.port));
    run.fillErrors();
    EXPECT_NE(run.deviceId().find("MOD:STANDARD;PSTS:ONLINE;"), std::string::npos);
    EXPECT_EQ(run.exitCode(), CUPS_BACKEND_OK);
    EXPECT_NE(run.stderrText().find("DEBUG: device ID"), std::string::npos);
}

TEST(QvUsbTestBackendTest, CarriesAConversationBetweenFilterAndPrinter) {
    std::string printerGot;
    // Answers every line at once, as the printer's RPC server answers each request frame, and
    // has a last word after the job's end.
    FakeRawPort printer([&printerGot](int connection) {
        std::string line;
        char c;
        while (::read(connection, &c, 1) == 1) {
            printerGot += c;
            line += c;
            if (c == '\n') {
                writeAll(connection, "ack " + line);
                line.clear();
            }
        }
        writeAll(connection, "bye\n");
    });
    BackendRun run(loopbackUri(printer.port()));

    ASSERT_TRUE(writeAll(run.input(), "hello\n"));
    EXPECT_EQ(readSome(run.backChannel(), 10), "ack hello\n");
    // The side channel stays served in the middle of a job.
    EXPECT_NE(run.deviceId().find("MOD:STANDARD;PSTS:ONLINE;"), std::string::npos);
    std::string drained;
    EXPECT_EQ(run.request(CUPS_SC_CMD_DRAIN_OUTPUT, drained), CUPS_SC_STATUS_OK);
    // A block larger than any pipe or socket buffer on the way.
    const std::string block(200000, 'x');
    ASSERT_TRUE(writeAll(run.input(), block + "\n"));
    const std::string answer = readSome(run.backChannel(), block.size() + 5);
    EXPECT_TRUE(answer == "ack " + block + "\n") << answer.size() << " bytes came back";

    run.closeInput();
    EXPECT_EQ(readSome(run.backChannel(), 4), "bye\n");
    EXPECT_EQ(run.exitCode(), CUPS_BACKEND_OK) << run.stderrText();
    printer.join();
    EXPECT_TRUE(printerGot == "hello\n" + block + "\n") << printerGot.size() << " bytes reached the printer";
}

TEST(QvUsbTestBackendTest, SendsAPrintFileOncePerCopy) {
    const TemporaryFolder folder;
    const std::string path = folder.write("job", "%!PS page\n");
    std::string printerGot;
    FakeRawPort printer([&printerGot](int connection) { printerGot = readToEnd(connection); });

    BackendRun run(loopbackUri(printer.port()), {"7", "tester", "title", "3", "", path});
    EXPECT_EQ(run.exitCode(), CUPS_BACKEND_OK) << run.stderrText();
    printer.join();
    EXPECT_EQ(printerGot, "%!PS page\n%!PS page\n%!PS page\n");
}

TEST(QvUsbTestBackendTest, EndsWithAMeaningfulStatusWhenTheJobCannotGoThrough) {
    ClosedPort closed;
    struct Case {
        const char* name;
        std::string uri;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const std::vector<std::string> jobArgs{"7", "tester", "title", "1", ""};
    const Case cases[] = {
        {"refused connection", loopbackUri(closed.port), jobArgs, CUPS_BACKEND_FAILED,
         "ERROR: Unable to connect to printer 127.0.0.1:"},
        {"unknown URI option", loopbackUri(closed.port, "speed=2"), jobArgs, CUPS_BACKEND_STOP,
         "ERROR: Bad device URI: unknown device URI option: speed"},
        {"four arguments",
         loopbackUri(closed.port),
         {"7", "tester", "title", "1"},
         CUPS_BACKEND_FAILED,
         "Usage: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackendRun run(c.uri, c.args);
        writeAll(run.input(), "job data\n");
        EXPECT_EQ(run.exitCode(), c.exitCode);
        EXPECT_NE(run.stderrText().find(c.message), std::string::npos) << run.stderrText();
    }
}

TEST(QvUsbTestBackendTest, FailsWhenThePrinterHangsUpBeforeTheJobEnds) {
    std::string printerGot;
    FakeRawPort printer([&printerGot](int connection) { printerGot = readSome(connection, 6); });
    BackendRun run(loopbackUri(printer.port()));

    ASSERT_TRUE(writeAll(run.input(), "first\n"));
    printer.join();
    ASSERT_EQ(printerGot, "first\n");
    writeAll(run.input(), "second\n");
    EXPECT_EQ(run.exitCode(), CUPS_BACKEND_FAILED);
    EXPECT_NE(run.stderrText().find("ERROR: "), std::string::npos) << run.stderrText();
}

} // namespace
