/*
 * Tests the wrapper around one or two device files, which reports by return value: 0 or -1 from
 * open, and from read and write a byte count, 0 for nothing pending or -1 for a refused call.
 * FIFOs take the place of the device files, and the test holds the printer's ends where a peer is
 * needed. The last two cases use blocking files, where a read can wait without end: one wakes it
 * with a signal, the other runs the threaded socket on top and checks that its close gets the
 * reader out.
 */
#include "TUsbDevice.h"
#include "TNonblockingUsbSocket.h"

#include "CapturedLog.h"
#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TUsbDevice;
using usbtest::Bytes;
using usbtest::pattern;
using usbtest::TempDir;
using usbtest::waitUntil;

class TUsbDeviceTest : public ::testing::Test {
protected:
    // Use a new name for each call within a test: mkfifo fails if the path exists.
    std::string fifo(const std::string& name) {
        const std::string path = dir.file(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    CapturedLog log;
    TempDir dir;
};

TEST_F(TUsbDeviceTest, OneFileFormCarriesBytesAndFindsNothingPendingSilently) {
    const std::string path = fifo("lp0");
    TUsbDevice device(path, true, 64, 64);
    ASSERT_EQ(device.open(), 0);
    EXPECT_TRUE(device.isOpen());
    EXPECT_TRUE(log.contains("1 channel: " + path));
    EXPECT_EQ(device.open(), 0) << "opening an open device changes nothing";

    uint8_t buf[64];
    // A non-blocking read(2) on an empty FIFO with a writer fails with EAGAIN, which has to come
    // out as 0 bytes and leave no log line.
    EXPECT_EQ(device.read(buf, sizeof(buf)), 0);
    EXPECT_FALSE(log.contains("Failed to read")) << "nothing pending is no failure";

    // One file for both directions: what goes out of a FIFO comes back in.
    const Bytes data = pattern(40);
    EXPECT_EQ(device.write(data.data(), 40), 40);
    ASSERT_EQ(device.read(buf, 64), 40);
    EXPECT_EQ(Bytes(buf, buf + 40), data);
    EXPECT_EQ(device.close(), 0);
    EXPECT_FALSE(device.isOpen());
    // Closing twice is allowed and succeeds both times.
    EXPECT_EQ(device.close(), 0);
}

// Both kinds of file: a blocking one must not wait in the drop for bytes that never come.
TEST_F(TUsbDeviceTest, DiscardsWhatTheFileHoldsWithoutWaitingForMore) {
    for (const bool nonblocking : {true, false}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        // A separate name for each mode, since the first round's FIFO still exists in the second.
        const std::string path = fifo(nonblocking ? "lp0" : "lp1");
        // The printer's end keeps the FIFO's bytes alive while the device closes and opens.
        const int printer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(printer, 0);
        // Reads are limited to 64 bytes, so dropping the 1000 below takes at least 16 of them (15
        // * 64 = 960, then 40).
        TUsbDevice device(path, nonblocking, 64, 64);
        device.discardInput(); // closed: nothing to drop, nothing to fail
        ASSERT_EQ(device.open(), 0);
        const Bytes late = pattern(1000);
        ASSERT_EQ(::write(printer, late.data(), late.size()), static_cast<ssize_t>(late.size()));
        device.discardInput();
        // The file is empty by now: a plain read on the blocking one would never return here.
        device.discardInput();
        const uint8_t fresh[] = {5, 6};
        ASSERT_EQ(::write(printer, fresh, 2), 2);
        uint8_t buf[64];
        // Exactly the 2 fresh bytes: leftovers of the 1000 would make the count larger or come
        // first.
        ASSERT_EQ(device.read(buf, 64), 2);
        EXPECT_EQ(buf[0], 5);
        ::close(printer);
    }
}

TEST_F(TUsbDeviceTest, RefusesOverlongAndClosedCallsWithoutTouchingTheFile) {
    const std::string path = fifo("lp0");
    // At most 8 bytes a read and 4 a write; the two limits differ so that a mix-up would show.
    TUsbDevice device(path, true, 8, 4);
    uint8_t buf[16] = {};
    // Both lengths are within the limits, so only the closed state can be the reason for the
    // refusals.
    EXPECT_EQ(device.read(buf, 8), -1);
    EXPECT_EQ(device.write(buf, 4), -1);

    ASSERT_EQ(device.open(), 0);
    const Bytes data = pattern(8);
    // Eight bytes need two writes at a limit of 4.
    ASSERT_EQ(device.write(data.data(), 4), 4);
    ASSERT_EQ(device.write(data.data() + 4, 4), 4);
    // One byte over each limit: 5 against 4, and 9 against 8. The call is refused whole, not cut
    // down to the limit.
    EXPECT_EQ(device.write(data.data(), 5), -1);
    EXPECT_EQ(device.read(buf, 9), -1);
    // The refused read left the pending bytes where they were.
    ASSERT_EQ(device.read(buf, 8), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), data);
}

TEST_F(TUsbDeviceTest, FailedOpenLeavesNoDescriptorBehind) {
    const std::string readFifo = fifo("in");
    const std::string unreadFifo = fifo("out"); // nobody reads it: a non-blocking writer cannot open it
    struct Case {
        const char* name;
        std::string readPath;
        std::string writePath;
    };
    // Where only the write path is bad, a descriptor already opened for the read file has to be
    // given back.
    const Case cases[] = {
        {"write file without a reader", readFifo, unreadFifo},
        {"missing write file", readFifo, dir.file("missing")},
        {"missing read file", dir.file("missing"), unreadFifo},
        {"no paths", "", ""},
        {"no write path", readFifo, ""},
    };
    const size_t before = usbtest::openDescriptorCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TUsbDevice device(c.readPath, c.writePath, true, 64, 64);
        EXPECT_EQ(device.open(), -1);
        EXPECT_FALSE(device.isOpen());
        // Counted while the device is still alive, so that its destructor cannot hide a descriptor
        // left open.
        EXPECT_EQ(usbtest::openDescriptorCount(), before);
    }
    // The same for the one-file constructor, again counted before either device is destroyed.
    TUsbDevice noPath("", true, 64, 64);
    EXPECT_EQ(noPath.open(), -1);
    TUsbDevice missing(dir.file("missing"), true, 64, 64);
    EXPECT_EQ(missing.open(), -1);
    EXPECT_EQ(usbtest::openDescriptorCount(), before);
}

TEST_F(TUsbDeviceTest, TwoFileFormReadsOneFileAndWritesTheOther) {
    const std::string in = fifo("in");
    const std::string out = fifo("out");
    // Opened before the device, whose non-blocking open for writing fails while the FIFO has no
    // reader.
    const int printerReads = ::open(out.c_str(), O_RDONLY | O_NONBLOCK);
    // On Linux a read-write open of a FIFO does not wait for the other side.
    const int printerWrites = ::open(in.c_str(), O_RDWR);
    ASSERT_GE(printerReads, 0);
    ASSERT_GE(printerWrites, 0);

    TUsbDevice device(in, out, true, 64, 64);
    ASSERT_EQ(device.open(), 0);
    EXPECT_TRUE(log.contains("2 channels: " + in + " " + out));

    const Bytes toHost = pattern(30, 1);
    ASSERT_EQ(::write(printerWrites, toHost.data(), toHost.size()), 30);
    uint8_t buf[64];
    ASSERT_EQ(device.read(buf, 64), 30);
    EXPECT_EQ(Bytes(buf, buf + 30), toHost);

    const Bytes toPrinter = pattern(20, 2);
    ASSERT_EQ(device.write(toPrinter.data(), 20), 20);
    ASSERT_EQ(::read(printerReads, buf, 64), 20);
    EXPECT_EQ(Bytes(buf, buf + 20), toPrinter);

    device.close();
    ::close(printerReads);
    ::close(printerWrites);
}

// An empty handler is still needed: an ignored signal would not interrupt read(2), and the default
// action of SIGINT would end the process.
void ignoreSignal(int) {}

TEST_F(TUsbDeviceTest, ReadInterruptedBySignalIsLoggedAndFindsNothing) {
    // The braces zero sa_flags too. With SA_RESTART the kernel would resume the read and the
    // reader would stay in it.
    struct sigaction interrupting {};
    struct sigaction previous {};
    interrupting.sa_handler = ignoreSignal;
    sigemptyset(&interrupting.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &interrupting, &previous), 0); // no SA_RESTART, as the socket sets it

    const std::string path = fifo("lp0");
    TUsbDevice device(path, false, 64, 64); // blocking: the read waits for data
    ASSERT_EQ(device.open(), 0);
    std::atomic<bool> done{false};
    // A value no read returns, so it shows if the thread never stored one. It needs no atomic
    // because it is read only after the join.
    int64_t result = -99;
    std::thread reader([&] {
        uint8_t buf[64];
        result = device.read(buf, 64);
        done = true;
    });
    // Repeat the signal in case it lands before the reader is inside read(2).
    while (!done) {
        // The handle stays valid even if the thread has just finished, because it is joined only
        // after the loop.
        pthread_kill(reader.native_handle(), SIGINT);
        waitUntil([&] { return done.load(); }, std::chrono::milliseconds(50));
    }
    reader.join();
    // Signal handlers belong to the whole process, so the old one goes back once the last signal
    // is sent and the reader joined.
    sigaction(SIGINT, &previous, nullptr);
    // An interrupted read counts as nothing found rather than as -1, but unlike an empty
    // non-blocking file it is logged.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.contains("Failed to read " + std::string(strerror(EINTR)) + "."));
}

TEST_F(TUsbDeviceTest, ThreadedSocketOverBlockingDeviceFilesStopsCleanly) {
    const std::string in = fifo("in");
    const std::string out = fifo("out");
    // Read-write ends on the printer side keep the device's blocking opens from waiting.
    const int printerWrites = ::open(in.c_str(), O_RDWR);
    // Non-blocking, because the polling loop below reads from it until all bytes have come.
    const int printerReads = ::open(out.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(printerWrites, 0);
    ASSERT_GE(printerReads, 0);

    auto device = std::make_shared<TUsbDevice>(in, out, false, 512, 512);
    {
        // The socket lives in a block of its own, so its threads are gone before the printer's
        // ends are closed.
        TNonblockingUsbSocket socket(device, 3000, 3000, 4096);
        socket.open();

        const Bytes toHost = pattern(5000, 3);
        std::thread printer([&] {
            // Five pieces of 1000 go in and ten of 500 are taken out, while the device reads at
            // most 512 at a time, so the bytes must be joined and split correctly on the way.
            for (size_t at = 0; at < toHost.size(); at += 1000) {
                ::write(printerWrites, toHost.data() + at, 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        Bytes got(toHost.size());
        for (size_t at = 0; at < got.size(); at += 500) {
            socket.readAll(got.data() + at, 500);
        }
        printer.join();
        EXPECT_EQ(got, toHost);

        const Bytes toPrinter = pattern(3000, 4);
        socket.write(toPrinter.data(), 3000);
        socket.flush();
        Bytes seen;
        // At 512 bytes a write, 3000 need at least six (5 * 512 = 2560, then 440), so the pieces
        // are gathered until the total is reached.
        ASSERT_TRUE(waitUntil([&] {
            uint8_t buf[4096];
            const ssize_t n = ::read(printerReads, buf, sizeof(buf));
            if (n > 0) {
                seen.insert(seen.end(), buf, buf + n);
            }
            return seen.size() >= toPrinter.size();
        }));
        EXPECT_EQ(seen, toPrinter);

        // The reader now sits in a blocking read(2) with nothing to come: close must still return.
        socket.close();
        // The test shares ownership of the device, so it can still ask it after the socket has
        // closed it.
        EXPECT_FALSE(device->isOpen());
        // Checked directly after close with no wait, so both threads must have logged their exit
        // by the time close returns.
        EXPECT_TRUE(log.contains("read thread exit."));
        EXPECT_TRUE(log.contains("write thread exit at 2."));
    }
    ::close(printerWrites);
    ::close(printerReads);
}

} // namespace
