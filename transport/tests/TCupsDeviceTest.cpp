#include "TCupsDevice.h"
#include "TNonblockingSecurityTransport.h"
#include "TNonblockingUsbSocket.h"

#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using apache::thrift::transport::TCupsDevice;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TTransportException;
using usbtest::Bytes;
using usbtest::pattern;

// Checks inside the child, where GoogleTest cannot report: the first failure names itself on
// standard error and becomes the child's exit code.
#define CHILD_CHECK(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond);                    \
            return __LINE__ % 200 + 1;                                                                       \
        }                                                                                                    \
    } while (0)

struct ChildRun {
    int status = -1;
    Bytes output; // what the child wrote to its standard output
};

bool writeAll(int fd, const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Runs `filter` in a child process set up as CUPS sets up a filter: standard output is a pipe that
// this process drains, and descriptor 3 is the back channel, fed with `preload` before the child
// starts and then by `printer` while it runs.
ChildRun runAsFilter(const std::function<int()>& filter, const Bytes& preload = {},
                     const std::function<void(int)>& printer = {}) {
    int out[2];
    int back[2];
    ChildRun run;
    if (::pipe(out) != 0 || ::pipe(back) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    EXPECT_TRUE(writeAll(back[1], preload));
    std::fflush(stdout); // nothing of ours may end up in the child's output
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(back[0], 3);
        for (int fd : {out[0], out[1], back[0], back[1]}) {
            if (fd != 3) {
                ::close(fd);
            }
        }
        ::alarm(20); // a hang shows up as a killed child rather than a stuck test
        const int code = filter();
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(back[0]);
    std::thread feeder([&] {
        if (printer) {
            printer(back[1]);
        }
    });
    uint8_t chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof(chunk))) > 0;) {
        run.output.insert(run.output.end(), chunk, chunk + n);
    }
    feeder.join();
    ::close(out[0]);
    ::close(back[1]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

void expectCleanExit(const ChildRun& run) {
    ASSERT_TRUE(WIFEXITED(run.status)) << "child ended by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "see the child's message above";
}

const uint8_t kKey[16] = {0x51, 0x56, 0x2d, 0x70, 0x72, 0x69, 0x6e, 0x74,
                          0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x31};

Bytes asBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Whether a read of a frame header ends with the socket's time-out of silence.
bool readAllTimesOut(TNonblockingUsbSocket& socket) {
    uint8_t header[4];
    try {
        socket.readAll(header, 4);
    } catch (const TTransportException& e) {
        return e.getType() == TTransportException::TIMED_OUT && std::string(e.what()) == "read timeout.";
    }
    return false;
}

class TCupsDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(TCupsDeviceTest, ClosedDeviceTouchesNeitherChannel) {
    const auto run = runAsFilter(
        [] {
            TCupsDevice device(true, 1024, 8192);
            uint8_t buf[16];
            CHILD_CHECK(!device.isOpen());
            CHILD_CHECK(device.read(buf, 16) == -1);
            CHILD_CHECK(device.write(reinterpret_cast<const uint8_t*>("xyz"), 3) == -1);
            // The printer's bytes are still waiting on the back channel.
            CHILD_CHECK(::read(3, buf, sizeof(buf)) == 3);
            CHILD_CHECK(std::string(reinterpret_cast<char*>(buf), 3) == "abc");
            return 0;
        },
        asBytes("abc"));
    expectCleanExit(run);
    EXPECT_TRUE(run.output.empty());
}

TEST_F(TCupsDeviceTest, MovesBytesWithinItsLimitsAndNeverWaits) {
    const auto run = runAsFilter(
        [] {
            TCupsDevice device(true, 4, 6);
            CHILD_CHECK(device.open() == 0);
            CHILD_CHECK(device.open() == 0);
            uint8_t buf[8] = {};
            CHILD_CHECK(device.read(buf, 5) == -1);
            CHILD_CHECK(device.read(buf, 4) == 4);
            CHILD_CHECK(std::string(reinterpret_cast<char*>(buf), 4) == "hell");
            CHILD_CHECK(device.read(buf, 4) == 1);
            CHILD_CHECK(buf[0] == 'o');
            // The printer has said all it has: an empty back channel answers at once.
            CHILD_CHECK(device.read(buf, 4) == 0);

            const uint8_t out[] = {'1', '2', '3', '4', '5', '6', '7'};
            CHILD_CHECK(device.write(out, 7) == -1);
            CHILD_CHECK(device.write(out, 6) == 6);
            CHILD_CHECK(device.write(out, 0) == 0);
            CHILD_CHECK(device.flush() == 0);
            CHILD_CHECK(device.close() == 0);
            CHILD_CHECK(device.write(out, 1) == -1);
            // Reopening is allowed.
            CHILD_CHECK(device.open() == 0);
            CHILD_CHECK(device.write(out + 6, 1) == 1);
            return 0;
        },
        asBytes("hello"));
    expectCleanExit(run);
    EXPECT_EQ(run.output, asBytes("1234567"));
}

TEST_F(TCupsDeviceTest, FlushSucceedsEvenOnAClosedStandardOutput) {
    const auto run = runAsFilter([] {
        TCupsDevice device(true, 1024, 8192);
        device.open();
        const uint8_t data[] = {1, 2, 3};
        device.write(data, 3);
        ::close(STDOUT_FILENO);
        CHILD_CHECK(device.flush() == 0);
        return 0;
    });
    expectCleanExit(run);
}

// A backend that stops taking data: the write waits on the full standard output no longer than the
// device's wait, and a cancel from another thread (the deadline's shutdown) ends it at once. What
// went out before is counted; further writes are refused until the device is opened again.
TEST_F(TCupsDeviceTest, WriteToAStalledBackendEndsAtItsWaitOrAtTheCancel) {
    const auto run = runAsFilter([] {
        int stalled[2];
        CHILD_CHECK(::pipe(stalled) == 0);
        CHILD_CHECK(::dup2(stalled[1], STDOUT_FILENO) == STDOUT_FILENO);
        const Bytes block(8192, 0x5a);
        using Clock = std::chrono::steady_clock;

        TCupsDevice waiting(true, 1024, 8192, 300);
        waiting.open();
        int64_t total = 0;
        int64_t n = 0;
        const auto begun = Clock::now();
        while ((n = waiting.write(block.data(), 8192)) == 8192) {
            total += n;
            CHILD_CHECK(Clock::now() - begun < std::chrono::seconds(5));
        }
        // The pipe took what it holds; the write that found it full ended at the device's wait.
        CHILD_CHECK(total > 0);
        CHILD_CHECK(n < 8192);

        TCupsDevice cancelled(true, 1024, 8192, 60000);
        cancelled.open();
        std::thread canceller([&cancelled] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancelled.cancelIo();
        });
        const auto started = Clock::now();
        const int64_t cut = cancelled.write(block.data(), 8192);
        const auto waited = Clock::now() - started;
        canceller.join();
        CHILD_CHECK(cut < 8192);
        CHILD_CHECK(waited < std::chrono::seconds(10));
        CHILD_CHECK(cancelled.write(block.data(), 1) == -1);

        // Once the backend reads again and the device is opened anew, writes go out.
        Bytes drain(1 << 20);
        CHILD_CHECK(::fcntl(stalled[0], F_SETFL, O_NONBLOCK) == 0);
        while (::read(stalled[0], drain.data(), drain.size()) > 0) {
        }
        cancelled.open();
        CHILD_CHECK(cancelled.write(block.data(), 8192) == 8192);
        return 0;
    });
    expectCleanExit(run);
}

Bytes frame(const Bytes& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    Bytes out(4 + payload.size());
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    }
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

TEST_F(TCupsDeviceTest, FramesTravelBothWaysThroughTheSocketAsInThePrintFilter) {
    const Bytes request = pattern(30000, 7);
    const Bytes wire = frame(request);
    // A link starts empty: the printer answers once the filter has opened it, as after a request.
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    const auto run = runAsFilter(
        [&opened] {
            auto device = std::make_shared<TCupsDevice>(true, 1024, 8192);
            TNonblockingUsbSocket socket(device, 3000, 3000, 4194304);
            socket.open();
            CHILD_CHECK(::write(opened[1], "o", 1) == 1);
            uint8_t header[4];
            socket.readAll(header, 4);
            const uint32_t n = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                               (uint32_t(header[2]) << 8) | header[3];
            CHILD_CHECK(n == 30000);
            Bytes payload(n);
            socket.readAll(payload.data(), n);
            std::reverse(payload.begin(), payload.end());
            const Bytes reply = frame(payload);
            socket.write(reply.data(), static_cast<uint32_t>(reply.size()));
            socket.flush();
            socket.close();
            return 0;
        },
        {},
        [&](int backChannel) {
            pollfd wait{opened[0], POLLIN, 0};
            char mark = 0;
            if (::poll(&wait, 1, 10000) != 1 || ::read(opened[0], &mark, 1) != 1) {
                return;
            }
            // The printer answers in two bursts, the second after a pause.
            const size_t half = wire.size() / 2;
            writeAll(backChannel, Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(half)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            writeAll(backChannel, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(half), wire.end()));
        });
    ::close(opened[0]);
    ::close(opened[1]);
    expectCleanExit(run);
    Bytes reversed = request;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(run.output, frame(reversed));
}

TEST_F(TCupsDeviceTest, SilentPrinterEndsReadAllWithTheReadTimeOut) {
    const auto run = runAsFilter([] {
        auto device = std::make_shared<TCupsDevice>(true, 1024, 8192);
        TNonblockingUsbSocket socket(device, 100, 100, 4194304);
        socket.open();
        CHILD_CHECK(readAllTimesOut(socket));
        return 0;
    });
    expectCleanExit(run);
}

// Waiting for a reply sleeps on the back channel; one that has ended or was never opened is
// "ready" for good and reads nothing, and must not turn the wait into a spin until the time-out.
TEST_F(TCupsDeviceTest, WaitingOnADeadBackChannelDoesNotSpin) {
    enum class Channel { EndedPipe, EndedStreamSocket, None };
    const std::pair<Channel, const char*> channels[] = {
        {Channel::EndedPipe, "pipe at its end"},
        {Channel::EndedStreamSocket, "stream socket at its end"},
        {Channel::None, "no back channel"},
    };
    for (const auto& [channel, name] : channels) {
        SCOPED_TRACE(name);
        const auto run = runAsFilter([channel = channel] {
            class CountingDevice : public TCupsDevice {
            public:
                CountingDevice() : TCupsDevice(true, 1024, 8192) {}
                int64_t read(uint8_t* buf, uint32_t len) override {
                    ++reads;
                    return TCupsDevice::read(buf, len);
                }
                int reads = 0;
            };
            int ended[2];
            if (channel == Channel::EndedStreamSocket) {
                // Shows "readable" and then reads 0, where a pipe at its end shows a hang-up.
                CHILD_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ended) == 0);
            } else {
                CHILD_CHECK(::pipe(ended) == 0);
            }
            ::close(ended[1]);
            if (channel == Channel::None) {
                ::close(3);
            } else {
                CHILD_CHECK(::dup2(ended[0], 3) == 3);
            }
            ::close(ended[0]);
            auto device = std::make_shared<CountingDevice>();
            TNonblockingUsbSocket socket(device, 300, 300, 4194304);
            socket.open();
            CHILD_CHECK(readAllTimesOut(socket));
            // About one read per 10 ms pause; a spin makes hundreds of thousands.
            CHILD_CHECK(device->reads < 300);
            return 0;
        });
        expectCleanExit(run);
    }
}

// The printer is silent and the back channel stays open: only the close on another thread can end
// the wait (the child's alarm ends a wait that sleeps through it).
TEST_F(TCupsDeviceTest, CloseOnAnotherThreadEndsAWaitForTheReply) {
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "waiting for a frame's header" : "waiting in readAll");
        const auto run = runAsFilter([framed] {
            auto device = std::make_shared<TCupsDevice>(true, 1024, 8192);
            auto socket = std::make_shared<TNonblockingUsbSocket>(device, 600000, 3000, 4194304);
            TNonblockingSecurityTransport security(socket, kKey, sizeof kKey);
            security.open();
            std::string error;
            std::thread caller([&] {
                uint8_t buf[4];
                try {
                    if (framed) {
                        security.read(buf, sizeof buf);
                    } else {
                        socket->readAll(buf, sizeof buf);
                    }
                } catch (const TTransportException& e) {
                    error = e.what();
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            socket->close();
            caller.join();
            CHILD_CHECK(error == "Failed to read.");
            return 0;
        });
        expectCleanExit(run);
    }
}

} // namespace
