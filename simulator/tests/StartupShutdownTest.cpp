// What a test or a person relies on when running printer-sim: readiness only once every port
// listens, a clear refusal when one is taken, a clean stop on SIGTERM, bad frames that only cost
// their own connection, and several printers side by side. Addresses 127.0.0.28 to 127.0.0.33, or
// free ones when another process holds them.

#include "CryptoText.h"
#include "PrinterLink.h"
#include "SimulatorProcess.h"
#include "Sm4Cipher.h"

#include <gtest/gtest.h>

#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;

// Only the first line is returned, without its newline; a missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(StartupShutdownTest, ReportsReadinessWithEveryPortListening) {
    TemporaryFolder folder;
    const std::string ready = folder.path() + "/ready";
    SimulatorProcess printer("127.0.0.28", {"--ready-file", ready, "--raw-port", "9105"});
    ASSERT_TRUE(printer.running());
    // The ready line names the address and then the ports, here 9202 9201 9105. printer.address()
    // is used because the simulator may have moved away from 127.0.0.28.
    EXPECT_EQ(readFile(ready), "printer-sim ready " + printer.address() + " 9202 9201 9105");
    for (int port : {9202, 9201, 9105}) {
        SCOPED_TRACE(port);
        TSocket socket(printer.address(), port);
        EXPECT_NO_THROW(socket.open());
    }
    EXPECT_EQ(printer.stop(), 0);
    EXPECT_NE(printer.standardError().find("stopped"), std::string::npos);
}

TEST(StartupShutdownTest, RefusesToStartWhileAnyOfItsPortsIsTaken) {
    // runToExit() passes the address on as it is, without looking for another, so a free one has
    // to be found first.
    const std::string address = SimulatorProcess::freeAddress("127.0.0.29");
    ASSERT_FALSE(address.empty());
    for (int port : {9202, 9201, 9100}) {
        SCOPED_TRACE(port);
        TemporaryFolder folder;
        const std::string ready = folder.path() + "/ready";
        {
            // The listener lives only in this block. Its end frees the port again for the start
            // that follows.
            TServerSocket taken(address, port);
            taken.listen();
            std::string errors;
            const int status = SimulatorProcess::runToExit(
                {"--address", address, "--output", folder.path() + "/out", "--ready-file", ready}, errors);
            // An address it cannot use, as a wrong command line; the output folder it made is gone.
            EXPECT_EQ(status, 2);
            EXPECT_NE(errors.find("cannot listen on " + address + ":" + std::to_string(port)),
                      std::string::npos)
                << errors;
            EXPECT_FALSE(std::filesystem::exists(ready));
            EXPECT_FALSE(std::filesystem::exists(folder.path() + "/out"));
        }
        // Nothing was left holding the other ports.
        SimulatorProcess printer(address, {"--ready-file", ready});
        EXPECT_TRUE(printer.running());
        // The constructor moves to another address when a port is held, so running() alone would
        // not show that the refused start released its ports.
        EXPECT_EQ(printer.address(), address);
    }
}

TEST(StartupShutdownTest, RefusesACommandLineItCannotUse) {
    TemporaryFolder folder;
    const std::string scenario = folder.path() + "/bad.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(scenario) << R"({"state": {"mode": "FAST"}})";
    const std::string settings = folder.path() + "/settings.json";
    std::ofstream(settings) << R"({"builtinKey": "1234"})";
    // Each case pairs a command line with a piece of the message it must cause. The port cases
    // fail for different reasons: 70000 is above 65535, the highest port number, while 9202 is
    // valid but already used by the printer itself.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unknown argument stray"},
        {{"--mode", "BOGUS"}, "--mode must be STANDARD, COMPAT or FORWARD: BOGUS"},
        {{"--print-key", "zz"}, "--print-key needs 32 hexadecimal digits"},
        {{"--raw-port", "70000"}, "not a port number: 70000"},
        {{"--raw-port", "9202"}, "the raw port must differ"},
        {{"--fault", R"({"method":"login","action":"explode"})"}, "unknown action"},
        {{"--scenario", folder.path() + "/missing.json"}, "missing.json"},
        {{"--settings", settings}, "builtinKey needs 32 hexadecimal digits"},
        {{"--builtin-key", "xyz"}, "builtinKey needs 32 hexadecimal digits"},
        {{"--output"}, "--output needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string errors;
        EXPECT_EQ(SimulatorProcess::runToExit(c.arguments, errors), 2);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_NE(errors.find("Usage: printer-sim"), std::string::npos);
    }
    // A scenario is checked as the printer starts.
    std::string errors;
    // This command line is well formed and only the content of the scenario is wrong, so the
    // expected status is 1 instead of 2.
    EXPECT_EQ(
        SimulatorProcess::runToExit(
            {"--address", "127.0.0.30", "--output", folder.path() + "/out", "--scenario", scenario}, errors),
        1);
    EXPECT_NE(errors.find("\"mode\" must be STANDARD, COMPAT or FORWARD"), std::string::npos) << errors;
}

TEST(StartupShutdownTest, StopsOnSigtermWhileConnectionsAreOpenAndACallIsStalled) {
    // The stall of 60 seconds is longer than the 10 seconds that stop() waits. A status of 0
    // therefore shows that the printer did not sit the stall out.
    SimulatorProcess printer("127.0.0.30",
                             {"--fault", R"({"method":"getVersion","action":"stall","seconds":60})"});
    ASSERT_TRUE(printer.running());
    TSocket idle(printer.address(), 9202);
    idle.open();
    TSocket halfFrame(printer.address(), 9100);
    halfFrame.open();
    // Half of the four-byte length that starts a frame, so the raw port is left waiting for the
    // rest while the printer is stopped.
    const uint8_t twoBytes[] = {0, 0};
    halfFrame.write(twoBytes, 2);

    // The call blocks, so it runs on its own thread. The address is copied into the lambda, and an
    // exception comes back as its text for the check after the stop.
    auto stalled = std::async(std::launch::async, [address = printer.address()] {
        PrinterLink link(address, 9202, PrinterLink::builtinKey(), 60000);
        try {
            calls::serverVersion(*link.system());
            return std::string("answered");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    // The printer says on standard error when a stall begins.
    for (int i = 0; i < 1000 && printer.standardError().find("stalling") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(printer.standardError().find("stalling SystemService.getVersion"), std::string::npos);
    EXPECT_EQ(printer.stop(), 0);
    // The stalled caller learns that the printer went away.
    EXPECT_EQ(stalled.get(), "Timeout or IOError");
}

// A frame in the security format: length, then the SM4 ciphertext of `plain` under `key`.
std::string frame(const PrinterLink::Key& key, const std::string& plain) {
    // The first encrypt call gets no output buffer and is there for the length alone, which sizes
    // the string. The second writes the ciphertext behind the four bytes kept for the length.
    int64_t length = 0;
    Sm4Cipher cipher(key.data());
    cipher.encrypt(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int64_t>(plain.size()),
                   nullptr, &length);
    std::string bytes(static_cast<size_t>(length) + 4, '\0');
    cipher.encrypt(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int64_t>(plain.size()),
                   reinterpret_cast<uint8_t*>(&bytes[4]), &length);
    // The length goes out with its highest byte first: 48 bytes of ciphertext would give 00 00 00
    // 30.
    bytes[0] = static_cast<char>(length >> 24);
    bytes[1] = static_cast<char>(length >> 16);
    bytes[2] = static_cast<char>(length >> 8);
    bytes[3] = static_cast<char>(length);
    return bytes;
}

TEST(StartupShutdownTest, DropsAConnectionThatSendsABadFrameAndServesTheOthers) {
    SimulatorProcess printer("127.0.0.31");
    ASSERT_TRUE(printer.running());
    PrinterLink::Key otherKey{};
    otherKey.fill(7);
    const std::string notThrift = "this is not a thrift message at all";
    // The explicit sizes are needed because a plain literal would end at its first zero byte. Read
    // as signed 32-bit numbers with the high byte first, 80 00 00 10 is -2147483632 and ff ff ff
    // f0 is -16. 00 00 00 11 is 17, one more than a cipher block. 10 00 00 10 is 268435472, a
    // multiple of 16, so only its size can be the reason to refuse it.
    const struct {
        const char* name;
        int port;
        std::string bytes;
    } cases[] = {
        {"negative length", 9202, std::string("\x80\x00\x00\x10", 4)},
        {"zero length", 9202, std::string("\x00\x00\x00\x00", 4)},
        {"length not a multiple of 16", 9202, std::string("\x00\x00\x00\x11", 4) + std::string(17, 'x')},
        {"oversized length", 9202, std::string("\x10\x00\x00\x10", 4)},
        {"undecryptable body", 9202, std::string("\x00\x00\x00\x10", 4) + std::string(16, 'x')},
        {"wrong key", 9202, frame(otherKey, notThrift)},
        {"not a message", 9202, frame(PrinterLink::builtinKey(), notThrift)},
        {"built-in key on the print port", 9201, frame(PrinterLink::builtinKey(), notThrift)},
        {"negative length, raw port", 9100, std::string("\xff\xff\xff\xf0", 4)},
        {"neither key, raw port", 9100, frame(otherKey, notThrift)},
        {"not a message, raw port", 9100, frame(PrinterLink::builtinKey(), notThrift)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSocket socket(printer.address(), c.port);
        // A printer that kept the connection would leave the read below waiting; the timeout turns
        // that into a failure after 5 seconds.
        socket.setRecvTimeout(5000);
        socket.setLinger(false, 0);
        socket.open();
        socket.write(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()));
        uint8_t byte = 0;
        // Zero bytes means that the other side closed the connection. An answer of any kind would
        // give 1.
        EXPECT_EQ(socket.read(&byte, 1), 0u) << "the printer kept the connection";
        // The printer answers the next client as before.
        PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
        std::string token;
        EXPECT_EQ(calls::login(*link.user(), "defaultUser", "", token), 0);
    }
    // The messages are searched once for all cases together, so a match shows that some case
    // caused it, not which one.
    const std::string errors = printer.standardError();
    EXPECT_NE(errors.find("dropped the connection"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Frame size has negative value"), std::string::npos) << errors;
    EXPECT_NE(errors.find("under neither key"), std::string::npos) << errors;
    // Each case logs in exactly once, after its bad frame. The log must therefore hold as many
    // logins as there are cases, none lost and none added by a bad frame.
    EXPECT_TRUE(printer.calls("login").size() == std::size(cases));
    EXPECT_EQ(printer.stop(), 0);
}

// A whole job over the TCP channels; returns the printer's job id.
std::string printJob(const std::string& address, const std::string& data) {
    // The steps depend on each other: the login gives the token, the token gets the print key, and
    // that key opens the link to port 9201, where the built-in key is not accepted. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    PrinterLink command(address, 9202, PrinterLink::builtinKey());
    std::string token;
    EXPECT_EQ(calls::login(*command.user(), "defaultUser", "", token), 0);
    PrinterLink::Key key{};
    EXPECT_EQ(calls::printKey(*command.security(), token, key), 0);
    PrinterLink print(address, 9201, key);
    const auto client = print.client<qv::rpc::PrintServerClient>("");
    std::string jobId;
    EXPECT_EQ(calls::requestPrint(*client, token, jobId), 0);
    EXPECT_EQ(calls::submit(*client, token, jobId, 0, data), 0);
    EXPECT_EQ(calls::finish(*client, token, jobId, "<job/>"), 0);
    return jobId;
}

TEST(StartupShutdownTest, RunsTwoPrintersOnTwoAddressesAtOnce) {
    SimulatorProcess first("127.0.0.32", {"--server-version", "first-2.4.0-1"});
    SimulatorProcess second("127.0.0.33", {"--server-version", "second-1.0.0-1"});
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(second.running());

    // Only the clients run on other threads. The printers were started on the test's own thread,
    // since a simulator is killed when the thread that started it ends.
    auto one = std::async(std::launch::async, [&first] { return printJob(first.address(), "to the first"); });
    auto two =
        std::async(std::launch::async, [&second] { return printJob(second.address(), "to the second"); });
    // get() waits for the whole job, so the output files are read only after finish has been
    // answered.
    const std::string firstJob = one.get();
    const std::string secondJob = two.get();

    EXPECT_EQ(first.readOutputFile("job-" + firstJob + ".prn"), "to the first");
    EXPECT_EQ(second.readOutputFile("job-" + secondJob + ".prn"), "to the second");
    // Each keeps its own state: its own print key, version and calls.
    PrinterLink a(first.address(), 9202, PrinterLink::builtinKey());
    PrinterLink b(second.address(), 9202, PrinterLink::builtinKey());
    EXPECT_EQ(calls::serverVersion(*a.system()), "first-2.4.0-1");
    EXPECT_EQ(calls::serverVersion(*b.system()), "second-1.0.0-1");
    std::string tokenA;
    std::string tokenB;
    // ASSERT, because the checks that follow mean nothing without a valid token from each printer.
    ASSERT_EQ(calls::login(*a.user(), "defaultUser", "", tokenA), 0);
    ASSERT_EQ(calls::login(*b.user(), "defaultUser", "", tokenB), 0);
    PrinterLink::Key keyA{};
    PrinterLink::Key keyB{};
    ASSERT_EQ(calls::printKey(*a.security(), tokenA, keyA), 0);
    ASSERT_EQ(calls::printKey(*b.security(), tokenB, keyB), 0);
    EXPECT_NE(keyA, keyB);
    // One call in each log shows that neither printer recorded the other's job, although both jobs
    // ran at the same time.
    EXPECT_EQ(first.calls("submitJobData").size(), 1u);
    EXPECT_EQ(second.calls("submitJobData").size(), 1u);
    // A token of one printer means nothing to the other.
    EXPECT_EQ(calls::logout(*b.user(), tokenA), qv::rpc::model::ResultCode::CODE_USER_INVALID);
}

TEST(StartupShutdownTest, NumbersOnAfterARestartOnTheSameFolder) {
    TemporaryFolder folder;
    const std::string output = folder.path() + "/out";
    std::string firstJob;
    {
        // The output folder belongs to the test and not to the SimulatorProcess, whose destructor
        // removes its own work folder. That is how the first job's files outlast this block.
        SimulatorProcess printer("127.0.0.30", {"--output", output});
        ASSERT_TRUE(printer.running());
        firstJob = printJob(printer.address(), "before the restart");
        EXPECT_EQ(printer.stop(), 0);
    }
    SimulatorProcess printer("127.0.0.30", {"--output", output});
    ASSERT_TRUE(printer.running());
    const std::string secondJob = printJob(printer.address(), "after the restart");
    EXPECT_NE(secondJob, firstJob);
    // The ids are compared as numbers: the second run must carry on from the first one's count and
    // not start again.
    EXPECT_EQ(std::stoll(secondJob), std::stoll(firstJob) + 1);
    // readOutputFile() would look in the simulator's own work folder, so the files are read from
    // the shared one. Reading a single line is enough, as the job data has no line break.
    const auto read = [&output](const std::string& name) { return readFile(output + "/" + name); };
    EXPECT_EQ(read("job-" + firstJob + ".prn"), "before the restart");
    EXPECT_EQ(read("job-" + secondJob + ".prn"), "after the restart");
}

TEST(StartupShutdownTest, StartsOnAFreeAddressWhenItsOwnIsTaken) {
    const std::string preferred = SimulatorProcess::freeAddress("127.0.0.31");
    ASSERT_FALSE(preferred.empty());
    // One held port out of the three is enough to make the whole address unusable for the
    // simulator.
    TServerSocket taken(preferred, 9201);
    taken.listen();
    SimulatorProcess printer(preferred);
    ASSERT_TRUE(printer.running());
    EXPECT_NE(printer.address(), preferred);
    // rfind with position 0 can match only at the start of the string, so this tests for the
    // prefix "127.".
    EXPECT_EQ(printer.address().rfind("127.", 0), 0u) << printer.address();
    PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
    // No --server-version was given, so this is the version the simulator reports by default.
    EXPECT_EQ(calls::serverVersion(*link.system()), "server-2.4.0-1");
}

// The state letter of a process in /proc (0 when it is gone).
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line has the form "123 (printer-sim) S 1 ...". The name may itself contain spaces or
    // parentheses, so the last closing one is searched for, and the state letter stands two
    // characters after it.
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

TEST(StartupShutdownTest, NeverOutlivesATestThatDiesWithoutStoppingIt) {
    // The dying test's simulator leaves its folder: in one of this test's, which goes with it.
    const TemporaryFolder folder;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test that dies at once: the simulator's destructor never runs.
        close(fds[0]);
        // temp_directory_path() follows TMPDIR, so the simulator's work folder is made inside this
        // test's folder. The variable changes only in the forked child.
        setenv("TMPDIR", folder.path().c_str(), 1);
        SimulatorProcess printer("127.0.0.31");
        // A pid of 0 tells the parent that the simulator did not start, which its ASSERT_GT then
        // reports.
        const pid_t pid = printer.running() ? printer.pid() : 0;
        (void)!write(fds[1], &pid, sizeof pid);
        // _exit runs no destructors, so stop() is not called and only the kernel's death signal
        // can end the simulator.
        _exit(3);
    }
    // The parent gives up its write end so that its own copy cannot keep the read below waiting if
    // the child ends without writing.
    close(fds[1]);
    pid_t simulator = 0;
    const ssize_t got = read(fds[0], &simulator, sizeof simulator);
    close(fds[0]);
    int status = 0;
    // The child is reaped before the assertions, since a failing ASSERT returns from the test at
    // once.
    waitpid(test, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof simulator));
    ASSERT_GT(simulator, 0);
    // Dead once the kernel has killed it: reaped, or a zombie where nothing reaps orphans.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        // Signal 0 delivers nothing and only asks whether the process exists. A zombie still
        // exists, so the call succeeds for it and the state letter has to decide.
        gone = (kill(simulator, 0) != 0 && errno == ESRCH) || processState(simulator) == 'Z';
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(gone) << "printer-sim " << simulator << " still runs";
    // If the simulator is still there after about 10 seconds (2000 tries of 5 ms), it is killed
    // here so that the failed test does not leave it holding its ports.
    if (!gone) {
        kill(simulator, SIGKILL);
    }
}

} // namespace
