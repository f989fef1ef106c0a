/*
 * Plays the host of a USB gadget link against the accepting server, with two FIFOs in place of the
 * device files. The fixture keeps the host's ends open; makeServer builds a server that reports
 * its paths through the pre-open callback, and expectEcho sends a request one way and checks it
 * coming back the other. The cases follow an accept through its states: waiting while the previous
 * client is open, retrying while the device file is missing, ended by close or interrupt, and
 * started again by listen. Some accepts run on a second thread, so the recorded callback paths are
 * guarded by a mutex.
 */
#include "TServerNonblockingUsbSocket.h"
#include "TNonblockingUsbSocket.h"

#include "CapturedLog.h"
#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using apache::thrift::transport::TServerNonblockingUsbSocket;
using apache::thrift::transport::TTransport;
using usbtest::Bytes;
using usbtest::expectTransportError;
using usbtest::pattern;
using usbtest::TempDir;
using usbtest::TTransportException;
using usbtest::waitUntil;

// Expected both from an accept that is woken while it waits and from one called on a server
// already closed.
const char* const kClosed = "Server usb socket is closed.";

// The device side of a USB gadget link over two FIFOs; the test plays the host at the other end.
class TServerNonblockingUsbSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
        // Read-write ends, so that neither a blocking nor a non-blocking open of the device waits or fails.
        hostWrites = ::open(in.c_str(), O_RDWR);
        // Non-blocking, so that the polling read in expectEcho gets -1 from an empty FIFO instead
        // of hanging.
        hostReads = ::open(out.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(hostWrites, 0);
        ASSERT_GE(hostReads, 0);
    }
    void TearDown() override {
        ::close(hostWrites);
        ::close(hostReads);
    }

    std::unique_ptr<TServerNonblockingUsbSocket> makeServer(bool nonblocking) {
        // Kept for expectEcho, which decides by it whether the client can be flushed.
        nonblockingFiles = nonblocking;
        auto server = std::make_unique<TServerNonblockingUsbSocket>(in, out, nonblocking, 512, 512);
        // The callback runs inside accept, possibly on another thread, and uses the fixture's
        // members: the server must not outlive the fixture.
        server->setPreOpenCallback([this](const std::vector<std::string>& paths) {
            std::lock_guard<std::mutex> lock(callbackMutex);
            callbackPaths.push_back(paths);
        });
        return server;
    }

    size_t callbackCount() {
        std::lock_guard<std::mutex> lock(callbackMutex);
        return callbackPaths.size();
    }

    // Host sends a request, the accepted client echoes it back.
    void expectEcho(TTransport& client, unsigned seed) {
        // 700 bytes do not fit in one piece of the 512 that makeServer passes for both sizes; they
        // need at least two, such as 512 + 188.
        const Bytes request = pattern(700, seed);
        ASSERT_EQ(::write(hostWrites, request.data(), request.size()), 700);
        Bytes got(700);
        client.readAll(got.data(), 700);
        EXPECT_EQ(got, request);
        client.write(got.data(), 700);
        // A FIFO has no fsync: only the threaded client's flush (waiting for its ring) applies here.
        if (!nonblockingFiles) {
            client.flush();
        }
        Bytes seen;
        // The echo may come in several pieces, so they are collected until 700 bytes are there. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] {
            uint8_t buf[1024];
            const ssize_t n = ::read(hostReads, buf, sizeof(buf));
            if (n > 0) {
                seen.insert(seen.end(), buf, buf + n);
            }
            // Not an exact match: surplus bytes also end the wait, and the comparison below then
            // fails on them.
            return seen.size() >= request.size();
        }));
        EXPECT_EQ(seen, request);
    }

    CapturedLog log;
    // Must stay above in and out: their initialisers call dir.file, and members are initialised in
    // the order of declaration.
    TempDir dir;
    const std::string in = dir.file("ep-out"); // host to device
    const std::string out = dir.file("ep-in"); // device to host
    bool nonblockingFiles = true;
    int hostWrites = -1;
    int hostReads = -1;
    std::mutex callbackMutex;
    std::vector<std::vector<std::string>> callbackPaths;
};

// The parameter goes to makeServer as its nonblocking flag, so each TEST_P runs once per kind of
// device file.
class BothDeviceModes : public TServerNonblockingUsbSocketTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, BothDeviceModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "NonblockingFiles" : "BlockingFiles"; });

TEST_P(BothDeviceModes, AcceptsOneClientAtATime) {
    auto server = makeServer(GetParam());
    server->listen();
    // Listening alone yields no descriptor.
    EXPECT_EQ(server->getSocketFD(), -1);

    auto first = server->accept();
    ASSERT_TRUE(first->isOpen());
    // Both files exist, so the first attempt succeeds and the callback has run just once. No
    // accept is running here, so callbackPaths is read without the mutex.
    ASSERT_EQ(callbackCount(), 1u);
    EXPECT_EQ(callbackPaths[0], (std::vector<std::string>{in, out}));
    expectEcho(*first, 1);

    // While the first client stays open, the next accept keeps waiting.
    auto second = std::async(std::launch::async, [&] { return server->accept(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    first->close();
    auto next = second.get();
    ASSERT_TRUE(next->isOpen());
    EXPECT_NE(next, first) << "a fresh device and socket for every client";
    // Another seed than the first echo, so that bytes left from the first client cannot pass for
    // this one's.
    expectEcho(*next, 2);
    server->close();
    EXPECT_FALSE(next->isOpen()) << "closing the server closes its client";
}

// Unlike a host's link, the accepted client keeps what the host sent before the accept: it is the
// client's first request.
TEST_P(BothDeviceModes, AcceptedClientReadsWhatTheHostSentBeforeTheAccept) {
    auto server = makeServer(GetParam());
    server->listen();
    const Bytes request = pattern(300, 3);
    // The bytes wait in the FIFO because hostWrites keeps it open; without an open end they would
    // be lost.
    ASSERT_EQ(::write(hostWrites, request.data(), request.size()), 300);
    auto client = server->accept();
    Bytes got(300);
    client->readAll(got.data(), 300);
    EXPECT_EQ(got, request);
    server->close();
}

TEST_F(TServerNonblockingUsbSocketTest, CloseEndsAWaitingAcceptUntilListenAgain) {
    auto server = makeServer(true);
    // Works without a listen: only a server that was closed needs one.
    auto client = server->accept();
    auto waiting = std::async(std::launch::async, [&] { return server->accept(); });
    // Time for the other thread to get into its wait. If it is late, its accept meets the closed
    // server and throws the same error, as the direct call below does.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    server->close();
    // get() rethrows here what accept threw on the other thread.
    expectTransportError([&] { waiting.get(); }, TTransportException::UNKNOWN, kClosed);
    EXPECT_FALSE(client->isOpen());
    expectTransportError([&] { server->accept(); }, TTransportException::UNKNOWN, kClosed);

    server->listen();
    auto again = server->accept();
    EXPECT_TRUE(again->isOpen());
}

TEST_F(TServerNonblockingUsbSocketTest, RetriesUntilTheDeviceFileAppears) {
    const std::string late = dir.file("g_printer0");
    TServerNonblockingUsbSocket server(late, true, 512, 512);
    std::atomic<int> attempts{0};
    // Runs before each attempt to open. The FIFO is made only once two are counted, so the first
    // attempt must have found no file and accept must have tried again.
    server.setPreOpenCallback([&](const std::vector<std::string>& paths) {
        EXPECT_EQ(paths, std::vector<std::string>{late});
        ++attempts;
    });
    std::thread plugIn([&] {
        waitUntil([&] { return attempts >= 2; });
        ::mkfifo(late.c_str(), 0600);
    });
    auto client = server.accept();
    plugIn.join();
    EXPECT_TRUE(client->isOpen());
    EXPECT_GE(attempts, 2);
}

TEST_F(TServerNonblockingUsbSocketTest, CloseEndsTheRetriesForAMissingDevice) {
    TServerNonblockingUsbSocket server(dir.file("never"), true, 512, 512);
    auto waiting = std::async(std::launch::async, [&] { return server.accept(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Unlike the case above this uses interrupt, which ends the wait with the same error as close.
    server.interrupt();
    expectTransportError([&] { waiting.get(); }, TTransportException::UNKNOWN, kClosed);
}

TEST_F(TServerNonblockingUsbSocketTest, CallbackFailurePassesOutUnchanged) {
    TServerNonblockingUsbSocket server(in, true, 512, 512);
    // Only transport failures to open are retried; an exception from the callback must end the
    // accept with its own type and text.
    server.setPreOpenCallback(
        [](const std::vector<std::string>&) { throw std::runtime_error("gadget busy"); });
    try {
        server.accept();
        ADD_FAILURE() << "accept returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "gadget busy");
    }
}

TEST_F(TServerNonblockingUsbSocketTest, NoClientStaysOpenAfterAnInterruptRacingAnAccept) {
    auto server = makeServer(false);
    // The rounds interrupt after 80, 90 and so on up to 190 ms (80 + 10 * 11).
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The round before ended in an interrupt, so each round starts by listening anew.
        server->listen();
        std::shared_ptr<TTransport> accepted;
        std::thread acceptor([&] {
            try {
                accepted = server->accept();
            } catch (const TTransportException&) {
            }
        });
        // Interrupt at varying points of the accept: before, during and after the device opens.
        std::this_thread::sleep_for(std::chrono::milliseconds(80 + 10 * round));
        server->interrupt();
        acceptor.join();
        // Either outcome is right: accept threw and the pointer is empty, or it returned a client
        // that the interrupt has closed. The pointer is read only after the join.
        if (accepted) {
            EXPECT_FALSE(accepted->isOpen());
        }
    }
}

} // namespace
