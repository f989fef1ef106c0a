/*
 * Tests the socket that reads and writes device files in blocks, with FIFOs as the files and the
 * test as the printer. A socket is built on one path for both directions or on two, opened, and
 * then checked from the printer's end. The cases cover transfers longer than a block, calls on a
 * closed socket, opens that fail half way, and waits that end in a time-out.
 */
#include "TUSBSocket.h"

#include "CapturedLog.h"
#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using apache::thrift::transport::TUSBSocket;
using usbtest::Bytes;
using usbtest::expectTransportError;
using usbtest::pattern;
using usbtest::TempDir;
using usbtest::TTransportException;

class TUSBSocketTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    std::string fifo(const std::string& name) {
        const std::string path = dir.file(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    CapturedLog log;
    TempDir dir;
};

TEST_F(TUSBSocketTest, ReadWaitsForTheWholeLengthInBlocks) {
    const std::string path = fifo("lp0");
    // The block limit is 4, so the read of 10 below takes at least three steps, such as 4 + 4 + 2.
    TUSBSocket socket(path, 0, 4);
    socket.open();
    EXPECT_TRUE(socket.isOpen());
    EXPECT_TRUE(socket.peek());
    // Nothing has been sent yet: on an open socket both calls say true without a byte waiting.
    EXPECT_TRUE(socket.hasPendingDataToRead());

    // The printer sends four bytes now and six a moment later.
    const int printer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    // A write-only, non-blocking open of a FIFO fails without a reader, so the socket must be open
    // before the printer.
    ASSERT_GE(printer, 0);
    const Bytes data = pattern(10);
    ASSERT_EQ(::write(printer, data.data(), 4), 4);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::write(printer, data.data() + 4, 6);
    });
    Bytes got(10);
    // Must not return with the first 4 bytes: the read waits about 50 ms for the other 6.
    EXPECT_EQ(socket.read(got.data(), 10), 10u);
    late.join();
    ::close(printer);
    EXPECT_EQ(got, data);
    // A length of zero returns at once, although nothing is pending and the printer has gone.
    EXPECT_EQ(socket.read(got.data(), 0), 0u);
}

TEST_F(TUSBSocketTest, TwoFileFormReadsOneAndWritesTheOther) {
    const std::string in = fifo("in");
    const std::string out = fifo("out");
    // The printer's reading end comes first: without a reader the socket could not open its
    // writing file, as the failed-open test shows.
    const int printerReads = ::open(out.c_str(), O_RDONLY | O_NONBLOCK);
    const int printerWrites = ::open(in.c_str(), O_RDWR);
    TUSBSocket socket(in, out, 0, 512);
    socket.open();
    EXPECT_TRUE(log.contains("usb device open succeed"));

    const Bytes reply = pattern(1500, 2);
    ASSERT_EQ(::write(printerWrites, reply.data(), reply.size()), 1500);
    // More than two blocks: 512 + 512 + 476. The request below likewise takes 512 + 512 + 176.
    Bytes got(1500);
    socket.readAll(got.data(), 1500);
    EXPECT_EQ(got, reply);

    const Bytes request = pattern(1200, 3);
    socket.write(request.data(), 1200);
    socket.flush();
    // Larger than the request, so that any surplus byte would show in the count.
    Bytes seen(2000);
    ASSERT_EQ(::read(printerReads, seen.data(), seen.size()), 1200);
    seen.resize(1200);
    EXPECT_EQ(seen, request);

    socket.close();
    EXPECT_FALSE(socket.isOpen());
    ::close(printerReads);
    ::close(printerWrites);
}

TEST_F(TUSBSocketTest, ClosedSocketRefusesEveryCall) {
    // The file is not created and the socket not opened, so the refusals come from the socket's
    // own state.
    TUSBSocket socket(dir.file("lp0"), 0, 64);
    uint8_t buf[8] = {};
    const char* readText = "Called read on non-open usb socket";
    const char* writeText = "Called write on non-open usb socket";
    expectTransportError([&] { socket.read(buf, 8); }, TTransportException::NOT_OPEN, readText);
    expectTransportError([&] { socket.write(buf, 8); }, TTransportException::NOT_OPEN, writeText);
    expectTransportError([&] { socket.write_partial(buf, 8); }, TTransportException::NOT_OPEN, writeText);
    expectTransportError([&] { socket.flush(); }, TTransportException::NOT_OPEN, readText);
    EXPECT_FALSE(socket.peek());
    socket.close();
    EXPECT_TRUE(log.contains("usb device close succeed"));
}

TEST_F(TUSBSocketTest, FailedOpenNamesTheFileAndLeavesNothingOpen) {
    const std::string in = fifo("in");
    const std::string unread = fifo("out");
    const size_t before = usbtest::openDescriptorCount();

    TUSBSocket missing(dir.file("missing"), 0, 64);
    expectTransportError([&] { missing.open(); }, TTransportException::NOT_OPEN,
                         "Not found usb reading device: " + dir.file("missing"));
    // The reading file is fine here, but the writing one has no reader. Whatever was opened for
    // reading must be closed again, which the descriptor count checks while the socket still
    // exists.
    TUSBSocket noReader(in, unread, 0, 64);
    expectTransportError([&] { noReader.open(); }, TTransportException::NOT_OPEN,
                         "Not found usb writing device: " + unread);
    EXPECT_FALSE(noReader.isOpen());
    EXPECT_EQ(usbtest::openDescriptorCount(), before);
}

TEST_F(TUSBSocketTest, WritePartialRejectsBlocksAboveTheLargest) {
    const std::string path = fifo("lp0");
    TUSBSocket socket(path, 0, 4);
    socket.open();
    uint8_t buf[5] = {};
    expectTransportError([&] { socket.write_partial(buf, 5); }, TTransportException::BAD_ARGS,
                         "Buffer length must be less than 4");
    // The limit itself is allowed: 4 bytes pass where 5 were refused.
    EXPECT_EQ(socket.write_partial(buf, 4), 4u);
}

TEST_F(TUSBSocketTest, SilentOrStuckPrinterEndsTheWaitInsteadOfSpinningForEver) {
    const std::string path = fifo("lp0");
    // The 100 ms limit the wait in both directions.
    TUSBSocket socket(path, 0, 4096, std::chrono::milliseconds(100));
    socket.open();
    Bytes buf(8);
    expectTransportError([&] { socket.read(buf.data(), 8); }, TTransportException::TIMED_OUT,
                         "recv timeout expired");

    // Nobody drains the FIFO: once its buffer is full the printer takes nothing more.
    const Bytes big = pattern(1 << 20);
    // 1 << 20 bytes are 256 blocks of 4096, far more than the 64 KiB (16 blocks) a Linux pipe
    // holds by default, so the write gets stuck part of the way.
    expectTransportError([&] { socket.write(big.data(), static_cast<uint32_t>(big.size())); },
                         TTransportException::TIMED_OUT, "send timeout expired");
}

} // namespace
