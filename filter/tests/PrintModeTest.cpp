#include "PrintMode.h"
#include "Utils.h"

#include <cups/sidechannel.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

TEST(PrintModeFromFirewall, FirstRawRuleOnPort9100Or9101Decides) {
    struct Case {
        const char* table;
        PrintMode mode;
    } cases[] = {
        {R"({"data":[{"protocol":"RAW","localPort":9100}]})", PrintMode::COMPAT},
        {R"({"data":[{"protocol":"RAW","localPort":9101}]})", PrintMode::FORWARD},
        {R"({"data":[{"protocol":"RAW","localPort":9101},{"protocol":"RAW","localPort":9100}]})",
         PrintMode::FORWARD},
        {R"({"data":[{"protocol":"RAW","localPort":9100},{"protocol":"RAW","localPort":9101}]})",
         PrintMode::COMPAT},
        {R"({"dataType":"firewall","data":[{"id":"1","protocol":"TCP","localPort":9100},
             {"protocol":"RAW","localPort":22},{"protocol":"RAW","localPort":9101,"remoteIp":"any"}]})",
         PrintMode::FORWARD},
        {R"(/* exported */ {"data":[{"protocol":"RAW","localPort":9100.0}]})", PrintMode::COMPAT},
        {R"({"data":[{"protocol":"raw","localPort":9100}]})", PrintMode::STANDARD},
        {R"({"data":[{"protocol":"Raw","localPort":9100}]})", PrintMode::STANDARD},
        {R"({"data":[{"protocol":"TCP","localPort":9100}]})", PrintMode::STANDARD},
        {R"({"data":[]})", PrintMode::STANDARD},
        {R"({"protocol":"RAW"})", PrintMode::STANDARD},
        {R"({"data":null,"protocol":1})", PrintMode::STANDARD},
        {R"({"data":{"protocol":"RAW","localPort":9100}})", PrintMode::STANDARD},
        {R"({"data":[{"localPort":9100}]})", PrintMode::STANDARD},
        {"", PrintMode::STANDARD},
        {"protocol: RAW 9100", PrintMode::STANDARD},
        {R"({"data":[{"protocol":"RAW","localPort":9100})", PrintMode::STANDARD},
        // Shapes a table never has: they read as "no RAW rule" instead of ending the run.
        {R"([{"protocol":"RAW","localPort":9100}])", PrintMode::STANDARD},
        {R"({"data":["protocol",7,null,{"protocol":"RAW","localPort":9101}]})", PrintMode::FORWARD},
        {R"({"data":[{"protocol":"RAW","localPort":"9100"},{"protocol":"RAW","localPort":9101}]})",
         PrintMode::FORWARD},
        {R"({"data":[{"protocol":"RAW","localPort":[9100]}]})", PrintMode::STANDARD},
        {R"({"data":[{"protocol":"RAW","localPort":{"n":9100}}]})", PrintMode::STANDARD},
        {R"({"data":[{"protocol":"RAW","localPort":1e300}]})", PrintMode::STANDARD},
        {R"({"data":[{"protocol":["RAW"],"localPort":9100}]})", PrintMode::STANDARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ::testing::internal::CaptureStderr();
        const PrintMode mode = getMode_Net(c.table);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(mode, c.mode);
        const char* line = c.mode == PrintMode::COMPAT    ? "ERROR: QMVMON getMode_Net compat mode\n"
                           : c.mode == PrintMode::FORWARD ? "ERROR: QMVMON getMode_Net forward mode\n"
                                                          : "ERROR: QMVMON getMode_Net standard mode\n";
        EXPECT_EQ(log, line);
    }
}

TEST(PrintModeFromDeviceId, ReadsTheFirstFieldThatHoldsModOrPsts) {
    struct Case {
        const char* deviceId;
        PrintMode mode;
        UsbPrinterState state;
    } cases[] = {
        {"MFG:X;MDL:Y;MOD:COMPAT;", PrintMode::COMPAT, UsbPrinterState::UNKNOWN},
        {"MFG:X;MDL:Y;MOD:FORWARD;PSTS:ONLINE;", PrintMode::FORWARD, UsbPrinterState::ONLINE},
        {"MOD:STANDARD;PSTS:OFFLINE", PrintMode::STANDARD, UsbPrinterState::OFFLINE},
        {"MOD:compat;PSTS:online;", PrintMode::STANDARD, UsbPrinterState::UNKNOWN},
        {"MOD: COMPAT;PSTS:BUSY;", PrintMode::STANDARD, UsbPrinterState::UNKNOWN},
        {"MFG:X;MDL:Y;CMD:PCL;", PrintMode::STANDARD, UsbPrinterState::UNKNOWN},
        {"XMOD:FORWARD;", PrintMode::FORWARD, UsbPrinterState::UNKNOWN},
        {"MOD:COMPAT;MOD:FORWARD;PSTS:OFFLINE;PSTS:ONLINE", PrintMode::COMPAT, UsbPrinterState::OFFLINE},
        {";;MOD:FORWARD;;", PrintMode::FORWARD, UsbPrinterState::UNKNOWN},
        {"MOD:", PrintMode::STANDARD, UsbPrinterState::UNKNOWN},
        {"", PrintMode::STANDARD, UsbPrinterState::UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(printModeFromDeviceId(c.deviceId), c.mode);
        EXPECT_EQ(printerStateFromDeviceId(c.deviceId), c.state);
        ::testing::internal::GetCapturedStderr();
    }
}

namespace {

struct SideChannelAnswer {
    cups_sc_status_t status;
    std::string data;
};

struct FilterRun {
    int result;
    std::string log;
    // The device ID requests the backend received.
    int requests;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Runs filterSide in a child whose side channel (fd 4) leads to a second child acting as the CUPS
// backend, which answers every device ID request with answer (or, when answer is null, reads the
// requests and leaves them unanswered) until the filter closes the channel.
FilterRun runOverSideChannel(const std::function<int()>& filterSide, const SideChannelAnswer* answer) {
    int channel[2];
    int results[2];
    int log[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM, 0, channel) != 0 || pipe(results) != 0 || pipe(log) != 0) {
        ADD_FAILURE() << "no socketpair or pipe";
        return {};
    }
    // Keep every end clear of fd 4, which the children put the channel on.
    for (int* fd : {&channel[0], &channel[1], &results[0], &results[1], &log[0], &log[1]}) {
        const int high = fcntl(*fd, F_DUPFD, 10);
        close(*fd);
        *fd = high;
    }

    const pid_t backend = fork();
    if (backend == 0) {
        dup2(channel[1], CUPS_SC_FD);
        close(channel[0]);
        int requests = 0;
        cups_sc_command_t command;
        cups_sc_status_t status;
        char request[64];
        int length = sizeof request;
        while (cupsSideChannelRead(&command, &status, request, &length, 5.0) == 0) {
            if (command != CUPS_SC_CMD_GET_DEVICE_ID) {
                _exit(100);
            }
            ++requests;
            length = sizeof request;
            if (answer != nullptr) {
                cupsSideChannelWrite(command, answer->status, answer->data.data(),
                                     static_cast<int>(answer->data.size()), 5.0);
            }
        }
        _exit(requests);
    }

    const pid_t filter = fork();
    if (filter == 0) {
        dup2(channel[0], CUPS_SC_FD);
        close(channel[1]);
        dup2(log[1], STDERR_FILENO);
        // As qmvmon does: a backend that closed the channel fails the request, not the program.
        signal(SIGPIPE, SIG_IGN);
        const int result = filterSide();
        (void)!write(results[1], &result, sizeof result);
        _exit(0);
    }

    close(channel[0]);
    close(channel[1]);
    close(results[1]);
    close(log[1]);
    FilterRun run{};
    EXPECT_EQ(read(results[0], &run.result, sizeof run.result), static_cast<ssize_t>(sizeof run.result));
    run.log = readAll(log[0]);
    close(results[0]);
    close(log[0]);
    int status = 0;
    waitpid(filter, &status, 0);
    waitpid(backend, &status, 0);
    run.requests = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_GE(run.requests, 1) << "backend did not see a request";
    EXPECT_LT(run.requests, 100) << "backend got another request";
    return run;
}

std::string fullSizeDeviceId(const std::string& tail) {
    std::string id = "MFG:Maker;MDL:Model;CMT:";
    id.append(kDeviceIdCapacity - id.size() - tail.size(), 'x');
    return id + tail;
}

} // namespace

TEST(SideChannel, ReadsModeAndStatusFromTheBackendsDeviceId) {
    struct Case {
        SideChannelAnswer answer;
        int mode;
        UsbPrinterState state;
    } cases[] = {
        {{CUPS_SC_STATUS_OK, "MFG:X;MDL:Y;MOD:COMPAT;PSTS:ONLINE;"}, 1, UsbPrinterState::ONLINE},
        {{CUPS_SC_STATUS_OK, "MFG:X;MDL:Y;MOD:FORWARD;PSTS:OFFLINE;"}, 2, UsbPrinterState::OFFLINE},
        {{CUPS_SC_STATUS_OK, "MFG:X;MDL:Y;"}, 0, UsbPrinterState::UNKNOWN},
        // A device ID that fills the whole buffer is read whole and ended inside the buffer.
        {{CUPS_SC_STATUS_OK, fullSizeDeviceId(";MOD:FORWARD;PSTS:ONLINE")}, 2, UsbPrinterState::ONLINE},
        {{CUPS_SC_STATUS_OK, ""}, kPrintModeUnreadable, UsbPrinterState::NO_DEVICE_ID},
        {{CUPS_SC_STATUS_NOT_IMPLEMENTED, ""}, kPrintModeUnreadable, UsbPrinterState::NO_DEVICE_ID},
        {{CUPS_SC_STATUS_IO_ERROR, "MOD:COMPAT;"}, kPrintModeUnreadable, UsbPrinterState::NO_DEVICE_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.data.substr(0, 40) + " status " + std::to_string(c.answer.status));
        const FilterRun mode = runOverSideChannel([] { return getMode_USB(); }, &c.answer);
        EXPECT_EQ(mode.result, c.mode);
        const FilterRun state =
            runOverSideChannel([] { return static_cast<int>(getPrinterStatus()); }, &c.answer);
        EXPECT_EQ(state.result, static_cast<int>(c.state));

        if (c.mode == kPrintModeUnreadable) {
            // Asked three times, but not again after the backend said it cannot.
            const std::string status = std::to_string(static_cast<int>(c.answer.status));
            const bool again = c.answer.status != CUPS_SC_STATUS_NOT_IMPLEMENTED;
            std::string askedAgain;
            for (int i = again ? 2 : 0; i > 0; --i) {
                askedAgain += "DEBUG: QMVMON side channel gave no device ID (" + status + "), asking again\n";
            }
            EXPECT_EQ(mode.log, askedAgain + "ERROR: QMVMON getMode_USB failed: " + status + "\n");
            EXPECT_EQ(state.log, askedAgain + "ERROR: QMVMON getPrinterStatus failed: " + status + "\n");
            EXPECT_EQ(mode.requests, again ? 3 : 1);
            EXPECT_EQ(state.requests, again ? 3 : 1);
        } else {
            EXPECT_EQ(mode.requests, 1);
            // As much of the device ID as cupsd takes in one line.
            const auto line = [&](const std::string& head) {
                return (head + c.answer.data).substr(0, kMaxCupsLineLength - 1) + "\n";
            };
            EXPECT_EQ(mode.log.rfind(line("DEBUG: QMVMON getMode_USB "), 0), 0U) << mode.log;
            EXPECT_EQ(state.log.rfind(line("DEBUG: QMVMON getPrinterStatus "), 0), 0U);
        }
    }
}

TEST(SideChannel, LogsTheDeviceIdOnOneLine) {
    const SideChannelAnswer answer{CUPS_SC_STATUS_OK, "MFG:X\nSTATE: +media-empty;MOD:COMPAT;"};
    const FilterRun run = runOverSideChannel([] { return getMode_USB(); }, &answer);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, "DEBUG: QMVMON getMode_USB MFG:X STATE: +media-empty;MOD:COMPAT;\n"
                       "ERROR: QMVMON mode COMPAT\n");
}

// A device ID of up to 2048 bytes is longer than a line cupsd reads whole: its line is cut, so no
// word of it (here at the first byte cupsd would read as a line of its own) starts a line.
TEST(SideChannel, DeviceIdLongerThanALineIsCut) {
    struct Query {
        const char* head;
        std::function<int()> call;
        int result; // the fields before the cut are read all the same
    } queries[] = {
        {"DEBUG: QMVMON getMode_USB ", [] { return getMode_USB(); }, 1},
        {"DEBUG: QMVMON getPrinterStatus ", [] { return static_cast<int>(getPrinterStatus()); }, 0},
    };
    for (const Query& query : queries) {
        for (const std::string word :
             {"STATE: +media-empty-error", "PPD:DefaultJCLPaper=Legal", "PAGE:7 1", "ATTR: x=1"}) {
            SCOPED_TRACE(query.head + word);
            std::string id = "MFG:X;MOD:COMPAT;PSTS:ONLINE;CMT:";
            id.append(kMaxCupsLineLength - std::strlen(query.head) - id.size(), 'x');
            id += word;
            id.append(kDeviceIdCapacity - id.size(), 'z');
            const SideChannelAnswer answer{CUPS_SC_STATUS_OK, id};
            const FilterRun run = runOverSideChannel(query.call, &answer);
            EXPECT_EQ(run.result, query.result);
            EXPECT_EQ(run.log.substr(0, run.log.find('\n') + 1),
                      (query.head + id).substr(0, kMaxCupsLineLength - 1) + "\n");
            EXPECT_EQ(run.log.find("\n" + word.substr(0, 4)), std::string::npos) << run.log;
        }
    }
}

// Each request waits 1 s for its answer; the third unanswered one fails the call.
TEST(SideChannel, FailsWhenTheBackendDoesNotAnswer) {
    const FilterRun run = runOverSideChannel([] { return static_cast<int>(getPrinterStatus()); }, nullptr);
    EXPECT_EQ(run.result, static_cast<int>(UsbPrinterState::NO_DEVICE_ID));
    EXPECT_EQ(run.requests, 3);
    EXPECT_NE(run.log.find("ERROR: QMVMON getPrinterStatus failed: "), std::string::npos) << run.log;
}
