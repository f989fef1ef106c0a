#include "TNonblockingUsbSocket.h"

#include "CapturedLog.h"
#include "FakeUsbDevice.h"
#include "ThreadFreezer.h"
#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using apache::thrift::transport::TNonblockingUsbSocket;
using usbtest::Bytes;
using usbtest::expectTransportError;
using usbtest::pattern;
using usbtest::TTransportException;
using usbtest::waitUntil;

constexpr uint32_t kMaxRead = 64;
constexpr uint32_t kMaxWrite = 48;

struct SocketFixture : ::testing::Test {
    // Declared first: the socket and its workers must be gone before the log is handed back.
    CapturedLog log;

    std::shared_ptr<FakeUsbDevice> makeDevice(bool nonblocking) {
        return std::make_shared<FakeUsbDevice>(nonblocking, kMaxRead, kMaxWrite);
    }
    std::unique_ptr<TNonblockingUsbSocket> makeSocket(const std::shared_ptr<FakeUsbDevice>& device,
                                                      int readTimeoutMs = 200, int writeTimeoutMs = 200,
                                                      int ringSize = 4096) {
        return std::make_unique<TNonblockingUsbSocket>(device, readTimeoutMs, writeTimeoutMs, ringSize);
    }
};

// Both modes must honour the same caller-facing contract.
struct BothModes : SocketFixture, ::testing::WithParamInterface<bool> {
    bool nonblocking() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

TEST_P(BothModes, CarriesBytesBothWaysInOrderAcrossPartialTransfers) {
    auto device = makeDevice(nonblocking());
    device->readPiece = 7;
    device->writePiece = 5;
    auto socket = makeSocket(device, 2000, 2000);
    socket->open();

    const Bytes incoming = pattern(1000, 1);
    device->feed(incoming);
    Bytes got(incoming.size());
    EXPECT_EQ(socket->readAll(got.data(), static_cast<uint32_t>(got.size())), got.size());
    EXPECT_EQ(got, incoming);

    const Bytes outgoing = pattern(777, 2);
    socket->write(outgoing.data(), static_cast<uint32_t>(outgoing.size()));
    socket->flush();
    ASSERT_TRUE(waitUntil([&] { return device->written().size() == outgoing.size(); }));
    EXPECT_EQ(device->written(), outgoing);

    // The device never sees a request beyond its limits.
    EXPECT_LE(device->largestReadLen, kMaxRead);
    EXPECT_LE(device->largestWriteLen, kMaxWrite);
    socket->close();
    EXPECT_FALSE(device->closedDuringTransfer);
}

TEST_P(BothModes, RejectsLengthsAboveTheDeviceLimits) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device);
    socket->open();
    Bytes buf(kMaxRead + kMaxWrite + 2);

    expectTransportError([&] { socket->read(buf.data(), kMaxRead + 1); }, TTransportException::BAD_ARGS,
                         "The \"len\" must be no more than max read block size.");
    expectTransportError([&] { socket->write_partial(buf.data(), kMaxWrite + 1); },
                         TTransportException::BAD_ARGS,
                         "The \"len\" must be no more than max write block size.");
    // Exactly at the limit both go through.
    EXPECT_EQ(socket->read(buf.data(), kMaxRead), 0u);
    EXPECT_EQ(socket->write_partial(buf.data(), kMaxWrite), kMaxWrite);
}

TEST_P(BothModes, ReadAllGivesUpAfterTheReadTimeOutOfSilence) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device, 100);
    socket->open();
    device->feed({1, 2, 3});
    Bytes buf(10);
    expectTransportError([&] { socket->readAll(buf.data(), 10); }, TTransportException::TIMED_OUT,
                         "read timeout.");
    EXPECT_TRUE(log.contains("read timeout. ")) << "the time-out is logged with the elapsed time";
}

TEST_P(BothModes, WriteGivesUpWhenTheDeviceTakesNothing) {
    auto device = makeDevice(nonblocking());
    device->refuseWrites = true;
    auto socket = makeSocket(device, 200, 100, 64);
    socket->open();
    // In threaded mode the ring takes the first 64 bytes; the rest waits for room that never comes.
    const Bytes data = pattern(200);
    expectTransportError([&] { socket->write(data.data(), static_cast<uint32_t>(data.size())); },
                         TTransportException::TIMED_OUT, "write timeout.");
}

TEST_P(BothModes, OpenFailureAndPeekAreReported) {
    auto device = makeDevice(nonblocking());
    device->openResult = -1;
    auto socket = makeSocket(device);
    expectTransportError([&] { socket->open(); }, TTransportException::NOT_OPEN,
                         "Failed to open usb device.");
    EXPECT_FALSE(socket->isOpen());
    expectTransportError([&] { socket->peek(); }, TTransportException::UNKNOWN, "Not supported.");
}

TEST_P(BothModes, CloseIsHarmlessWhenNeverOpenedOrRepeated) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device);
    socket->close();
    EXPECT_EQ(device->closes, 0) << "a device that was never opened is left alone";
    socket->open();
    socket->close();
    socket->close();
    EXPECT_EQ(device->closes, 1);
    EXPECT_FALSE(socket->isOpen());
}

TEST_P(BothModes, ReopenedSocketCarriesDataAgain) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device, 2000);
    socket->open();
    socket->close();
    socket->open();
    device->feed({9, 8, 7});
    Bytes buf(3);
    socket->readAll(buf.data(), 3);
    EXPECT_EQ(buf, (Bytes{9, 8, 7}));
}

// What the printer sent after the last call had read its reply (a late reply) is still in the
// device when the link closes; the first call on the next link must not take it for its own.
TEST_P(BothModes, NewLinkStartsWithoutWhatTheDeviceStillHeld) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device, 2000);
    socket->open();
    EXPECT_EQ(device->discards, 1);
    socket->close();
    device->feed({1, 2, 3});
    socket->open();
    EXPECT_EQ(device->discards, 2);
    EXPECT_EQ(device->pendingCount(), 0u);
    device->feed({9, 8, 7});
    Bytes buf(3);
    socket->readAll(buf.data(), 3);
    EXPECT_EQ(buf, (Bytes{9, 8, 7}));

    // Opening an open link again is no new link: what has come for the calls on it stays.
    device->feed({6, 5});
    socket->open();
    EXPECT_EQ(device->discards, 2);
    buf.resize(2);
    socket->readAll(buf.data(), 2);
    EXPECT_EQ(buf, (Bytes{6, 5}));
}

// A call's deadline shuts the link from the caller's thread while the call's own thread waits on
// it: the wait ends at once, every later step on the link fails until it is opened again, and the
// link is closed and opened as usual afterwards.
TEST_P(BothModes, ShutdownEndsAWaitingReadAndHoldsUntilTheLinkIsOpenedAgain) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device, 60000, 60000);
    socket->open();
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        Bytes buf(4);
        try {
            socket->readAll(buf.data(), 4);
        } catch (const TTransportException&) {
            failed = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    socket->shutdown();
    reader.join();
    EXPECT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    device->feed({1, 2});
    Bytes buf(2);
    EXPECT_THROW(socket->read(buf.data(), 2), TTransportException);
    EXPECT_THROW(socket->write(buf.data(), 2), TTransportException);

    socket->close();
    socket->open();
    device->feed({4, 5});
    socket->readAll(buf.data(), 2);
    EXPECT_EQ(buf, (Bytes{4, 5}));
}

// Before the next call on a link kept open, what came after the last call's reply is dropped;
// what comes afterwards is read.
TEST_P(BothModes, DiscardReceivedDropsWhatHasArrivedAndKeepsTheLinkOpen) {
    auto device = makeDevice(nonblocking());
    auto socket = makeSocket(device, 2000);
    socket->open();
    device->feed({1, 2, 3});
    if (!nonblocking()) {
        // The reader has moved the bytes into the ring.
        EXPECT_TRUE(waitUntil([&] { return device->pendingCount() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    socket->discardReceived();
    device->feed({7, 8});
    Bytes buf(2);
    socket->readAll(buf.data(), 2);
    EXPECT_EQ(buf, (Bytes{7, 8}));
}

// An operation that waits (for room, for the writer, for bytes) while another thread closes the
// link and opens a new one must fail, not go on over the new link: the bytes of a write that had
// gone into the old ring are gone, and the rest would reach the printer as a broken request; a
// flush would report bytes as sent that never were; a read would join two links' replies. The
// operation's thread is held in its wait while the link changes, as a loaded machine may hold it.
TEST_F(SocketFixture, OperationBegunOnALinkFailsOnceThatLinkIsClosedWhateverIsOpenedAfter) {
    struct Case {
        const char* name;
        bool nonblocking;
        std::function<void(TNonblockingUsbSocket&)> operation;
        const char* message;
    };
    const Bytes request = pattern(300, 11);
    const auto write = [&request](TNonblockingUsbSocket& s) {
        s.write(request.data(), static_cast<uint32_t>(request.size()));
    };
    const auto flush = [&request](TNonblockingUsbSocket& s) {
        s.write(request.data(), 40);
        s.flush();
    };
    const auto readAll = [](TNonblockingUsbSocket& s) {
        Bytes reply(6);
        s.readAll(reply.data(), static_cast<uint32_t>(reply.size()));
    };
    const Case cases[] = {
        {"direct write", true, write, "Failed to write."},
        {"threaded write", false, write, "Failed to write."},
        {"threaded flush", false, flush, "Failed to flush usb device."},
        {"direct readAll", true, readAll, "Failed to read."},
        {"threaded readAll", false, readAll, "Failed to read."},
    };
    ThreadFreezer freezer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(c.nonblocking);
        device->refuseWrites = true;
        auto socket = makeSocket(device, 60000, 60000, 64);
        socket->open();
        device->feed({1, 2, 3}); // half a reply on the old link

        std::atomic<bool> started{false};
        std::string error = "no failure";
        std::thread caller([&] {
            started = true;
            try {
                c.operation(*socket);
            } catch (const TTransportException& e) {
                error = e.what();
                EXPECT_EQ(e.getType(), TTransportException::INTERRUPTED);
            }
        });
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into its wait
        ASSERT_TRUE(freezer.freeze(caller.native_handle()));
        freezer.closeAndOpen([&] { socket->close(); },
                             [&] {
                                 device->refuseWrites = false;
                                 socket->open();
                                 device->feed({4, 5, 6, 7, 8, 9}); // the new link's reply
                             });
        caller.join();

        EXPECT_EQ(error, c.message);
        // Nothing of the old operation went out on the new link, ahead of the new link's own
        // request, and the new link's reply is there whole.
        const Bytes next = pattern(10, 12);
        socket->write(next.data(), static_cast<uint32_t>(next.size()));
        socket->flush();
        EXPECT_EQ(device->written(), next);
        Bytes reply(6);
        socket->readAll(reply.data(), 6);
        EXPECT_EQ(reply, (Bytes{4, 5, 6, 7, 8, 9}));
    }
}

// A layer's flush writes its message and then flushes the socket; a close and an open between the
// two drop the message with the old link's ring. The flush on the new link must not report it sent.
TEST_F(SocketFixture, ThreadedModeFlushAfterTheLinkDroppedWhatWasWrittenFails) {
    auto device = makeDevice(false);
    device->refuseWrites = true;
    auto socket = makeSocket(device, 2000, 2000);
    socket->open();
    const Bytes lost = pattern(30, 1);
    socket->write(lost.data(), static_cast<uint32_t>(lost.size()));
    socket->close();
    device->refuseWrites = false;
    socket->open();
    expectTransportError([&] { socket->flush(); }, TTransportException::INTERRUPTED,
                         "Failed to flush usb device.");

    // Once told, the new link's calls go on as usual.
    socket->flush();
    const Bytes sent = pattern(20, 2);
    socket->write(sent.data(), static_cast<uint32_t>(sent.size()));
    socket->flush();
    EXPECT_EQ(device->written(), sent);
    // A link that closes with everything sent leaves the next link's flush alone.
    socket->close();
    socket->open();
    socket->flush();
}

// The reader worker may have taken in more than the last call read; a call on the reopened link
// must see only the new link's bytes.
TEST_F(SocketFixture, ThreadedModeReopenedSocketDropsTheLastLinksUnreadBytes) {
    auto device = makeDevice(false);
    auto socket = makeSocket(device, 2000);
    socket->open();
    device->feed({1, 2, 3, 4, 5, 6});
    Bytes buf(2);
    socket->readAll(buf.data(), 2);
    ASSERT_TRUE(waitUntil([&] { return device->pendingCount() == 0; }))
        << "the reader worker took nothing in";
    socket->close();
    socket->open();
    device->feed({9, 8, 7});
    buf.resize(3);
    socket->readAll(buf.data(), 3);
    EXPECT_EQ(buf, (Bytes{9, 8, 7}));
}

// A printer that always has a full block to send and always takes a full block.
class EndlessDevice : public apache::thrift::transport::UsbDevice {
public:
    EndlessDevice() : UsbDevice(true, 1 << 16, 1 << 16) {}
    int open() override { return 0; }
    int close() override { return 0; }
    bool isOpen() const override { return true; }
    int flush() override { return 0; }
    int64_t read(uint8_t*, uint32_t len) override { return len; }
    int64_t write(const uint8_t*, uint32_t len) override { return len; }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}
};

TEST_F(SocketFixture, CarriesAWholePrintJobBeyondThriftsMessageSizeLimit) {
    TNonblockingUsbSocket socket(std::make_shared<EndlessDevice>(), 1000, 1000, 0);
    apache::thrift::transport::TTransport& transport = socket;
    transport.open();
    const uint64_t total =
        static_cast<uint64_t>(transport.getConfiguration()->getMaxMessageSize()) + (8u << 20);
    Bytes block(1 << 16);
    for (uint64_t moved = 0; moved < total; moved += block.size()) {
        ASSERT_EQ(transport.readAll(block.data(), static_cast<uint32_t>(block.size())), block.size());
        transport.write(block.data(), static_cast<uint32_t>(block.size()));
    }
}

TEST_F(SocketFixture, DirectModeReportsDeviceFailuresAndImpossibleCounts) {
    struct Case {
        const char* name;
        void (*setUp)(FakeUsbDevice&);
        void (*call)(TNonblockingUsbSocket&);
        const char* message;
    };
    static uint8_t buf[kMaxRead];
    const Case cases[] = {
        {"read error", [](FakeUsbDevice& d) { d.readError = -5; },
         [](TNonblockingUsbSocket& s) { s.read(buf, 8); }, "Failed to read."},
        {"read count beyond the buffer",
         [](FakeUsbDevice& d) {
             d.reportTooMany = true;
             d.feed({1, 2, 3});
         },
         [](TNonblockingUsbSocket& s) { s.read(buf, 8); }, "Failed to read."},
        {"write error", [](FakeUsbDevice& d) { d.writeError = -1; },
         [](TNonblockingUsbSocket& s) { s.write_partial(buf, 8); }, "Failed to write."},
        {"write count beyond the buffer", [](FakeUsbDevice& d) { d.reportTooMany = true; },
         [](TNonblockingUsbSocket& s) { s.write(buf, 8); }, "Failed to write."},
        {"flush error", [](FakeUsbDevice& d) { d.flushResult = -1; },
         [](TNonblockingUsbSocket& s) { s.flush(); }, "Failed to flush usb device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(true);
        auto socket = makeSocket(device);
        socket->open();
        c.setUp(*device);
        expectTransportError([&] { c.call(*socket); }, TTransportException::INTERRUPTED, c.message);
    }
}

TEST_F(SocketFixture, DirectModeReadReturnsAtOnceWithWhatIsThere) {
    auto device = makeDevice(true);
    auto socket = makeSocket(device);
    socket->open();
    Bytes buf(16);
    EXPECT_EQ(socket->read(buf.data(), 16), 0u);
    device->feed({4, 5});
    EXPECT_EQ(socket->read(buf.data(), 16), 2u);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(buf[1], 5);
}

TEST_F(SocketFixture, EveryArrivingByteRestartsTheSilenceClock) {
    auto device = makeDevice(true);
    auto socket = makeSocket(device, 1000);
    socket->open();
    // Eight bytes 200 ms apart take far longer than the time-out in all, but no gap reaches it.
    std::thread printer([&] {
        for (uint8_t i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            device->feed({i});
        }
    });
    Bytes buf(8);
    EXPECT_NO_THROW(socket->readAll(buf.data(), 8));
    printer.join();
    EXPECT_EQ(buf, (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(SocketFixture, DirectModeCloseWaitsForADeviceCallOnAnotherThread) {
    auto device = makeDevice(true);
    // Each empty read holds its thread like a libusb transfer waiting out its time-out.
    device->idleWaitMs = 150;
    auto socket = makeSocket(device, 5000);
    socket->open();
    std::atomic<bool> failed{false};
    std::thread caller([&] {
        Bytes buf(4);
        try {
            socket->readAll(buf.data(), 4);
        } catch (const TTransportException& e) {
            failed = std::string(e.what()) == "Failed to read.";
        }
    });
    ASSERT_TRUE(waitUntil([&] { return device->inTransfer > 0; }));
    socket->close();
    caller.join();
    EXPECT_FALSE(device->closedDuringTransfer) << "the device was closed under a running read";
    EXPECT_TRUE(failed) << "a reader still waiting when the socket closes is told so";
}

TEST_F(SocketFixture, ThreadedModeMovesALargeStreamThroughSmallRings) {
    auto device = makeDevice(false);
    auto socket = makeSocket(device, 3000, 3000, 4000); // rings far smaller than the stream: they wrap
    socket->open();

    const Bytes incoming = pattern(120000, 3);
    std::thread printer([&] {
        for (size_t at = 0; at < incoming.size(); at += 5000) {
            device->feed(
                Bytes(incoming.begin() + at, incoming.begin() + std::min(incoming.size(), at + 5000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Bytes got(incoming.size());
    for (size_t at = 0; at < got.size(); at += kMaxRead) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kMaxRead, got.size() - at));
        socket->readAll(got.data() + at, n);
    }
    printer.join();
    EXPECT_EQ(got, incoming);

    const Bytes outgoing = pattern(90000, 4);
    socket->write(outgoing.data(), static_cast<uint32_t>(outgoing.size()));
    socket->flush();
    ASSERT_TRUE(waitUntil([&] { return device->written().size() == outgoing.size(); }));
    EXPECT_EQ(device->written(), outgoing);
}

TEST_F(SocketFixture, ThreadedModeFailsReadsOnceTheReaderHasStopped) {
    auto device = makeDevice(false);
    auto socket = makeSocket(device);
    socket->open();
    device->feed({1, 2, 3});
    device->failReadWhenDrained = true;
    ASSERT_TRUE(waitUntil([&] { return log.contains("read thread exit."); }));
    // The three bytes sit in the ring, but the channel is gone.
    Bytes buf(3);
    expectTransportError([&] { socket->read(buf.data(), 3); }, TTransportException::INTERRUPTED,
                         "Failed to read.");
}

TEST_F(SocketFixture, ThreadedModeReaderStopsOnAnImpossibleCount) {
    auto device = makeDevice(false);
    auto socket = makeSocket(device);
    socket->open();
    device->reportTooMany = true;
    device->feed({1});
    ASSERT_TRUE(waitUntil([&] { return log.contains("read thread exit."); }));
    Bytes buf(4);
    expectTransportError([&] { socket->read(buf.data(), 4); }, TTransportException::INTERRUPTED,
                         "Failed to read.");
}

TEST_F(SocketFixture, ThreadedModeFailsWritesAndFlushOnceTheWriterHasStopped) {
    auto device = makeDevice(false);
    device->writeError = -1;
    auto socket = makeSocket(device);
    socket->open();
    const Bytes data = pattern(10);
    socket->write(data.data(), 10); // lands in the ring; the writer then meets the error
    ASSERT_TRUE(waitUntil([&] { return log.contains("write thread exit at 1."); }));
    // The ring is empty now, yet the channel is broken.
    expectTransportError([&] { socket->flush(); }, TTransportException::INTERRUPTED,
                         "Failed to flush usb device.");
    expectTransportError([&] { socket->write_partial(data.data(), 10); }, TTransportException::INTERRUPTED,
                         "Failed to write.");
}

// Flush then close is how every message ends: the close must not cut off the writer's last block,
// which the device takes in several slow transfers after the ring is already empty.
TEST_F(SocketFixture, ThreadedModeFlushThenCloseLosesNoTail) {
    const Bytes data = pattern(20000, 9);
    int runsThatLostBytes = 0;
    for (int run = 0; run < 200; ++run) {
        auto device = std::make_shared<FakeUsbDevice>(false, 8192, 8192);
        device->writePiece = 512;
        device->minTransferUs = 50;
        device->maxTransferUs = 200;
        auto socket = makeSocket(device, 2000, 2000, 65536);
        socket->open();
        socket->write(data.data(), static_cast<uint32_t>(data.size()));
        socket->flush();
        socket->close();
        if (device->written() != data) {
            ++runsThatLostBytes;
        }
    }
    EXPECT_EQ(runsThatLostBytes, 0) << "of 200 runs";
}

// While close stops the workers (a libusb transfer in the device can hold that up to its own
// time-out), a caller waiting on another thread must sleep until they have stopped, not spin:
// its thread uses a small share of the processor time that the close lasts.
TEST_F(SocketFixture, ThreadedModeCallerWaitingThroughACloseSleeps) {
    struct Case {
        const char* name;
        std::function<void(TNonblockingUsbSocket&)> wait;
        const char* message;
    };
    const Case cases[] = {
        {"readAll",
         [](TNonblockingUsbSocket& socket) {
             Bytes buf(4);
             socket.readAll(buf.data(), 4);
         },
         "Failed to read."},
        {"flush", [](TNonblockingUsbSocket& socket) { socket.flush(); }, "Failed to flush usb device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(false);
        device->idleWaitMs = 400;
        device->refuseWrites = true;
        auto socket = makeSocket(device, 60000, 60000);
        socket->open();
        const Bytes data = pattern(10);
        socket->write(data.data(), 10); // for flush to wait on: the device takes none of it
        ASSERT_TRUE(waitUntil([&] { return device->inTransfer == 2; }));

        std::atomic<bool> waiting{false};
        std::chrono::nanoseconds waiterCpu{0};
        std::string error;
        std::thread waiter([&] {
            timespec start{};
            timespec end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            waiting = true;
            try {
                c.wait(*socket);
            } catch (const TTransportException& e) {
                error = e.what();
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            waiterCpu = std::chrono::seconds(end.tv_sec - start.tv_sec) +
                        std::chrono::nanoseconds(end.tv_nsec - start.tv_nsec);
        });
        ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // into its wait
        const auto closeStart = std::chrono::steady_clock::now();
        socket->close();
        const auto closeTook = std::chrono::steady_clock::now() - closeStart;
        waiter.join();
        EXPECT_EQ(error, c.message);
        EXPECT_LT(waiterCpu, closeTook / 4) << "the waiting thread spun while the workers stopped";
    }
}

TEST_F(SocketFixture, ThreadedModeFlushGivesUpWhenTheRingStopsDraining) {
    auto device = makeDevice(false);
    device->refuseWrites = true;
    auto socket = makeSocket(device);
    socket->open();
    const Bytes data = pattern(100);
    socket->write(data.data(), 100);
    expectTransportError([&] { socket->flush(); }, TTransportException::TIMED_OUT, "flush timeout.");
}

// After a call's flush gave up, the close that ends the call flushes again on its way down. While
// the writer is still stuck on the same bytes, that flush must give up at once: were it to wait
// once more, a printer that takes bytes again meanwhile would get the failed request after all.
TEST_F(SocketFixture, ThreadedModeFlushThatGaveUpGivesUpAtOnceWhileTheWriterIsStuck) {
    auto device = makeDevice(false);
    device->refuseWrites = true;
    auto socket = makeSocket(device);
    socket->setTimeouts(200, 200, std::chrono::milliseconds(1000));
    socket->open();
    const Bytes data = pattern(100);
    socket->write(data.data(), 100);
    expectTransportError([&] { socket->flush(); }, TTransportException::TIMED_OUT, "flush timeout.");
    // Well within a second flush's own limit.
    std::thread printerFreed([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device->refuseWrites = false;
    });
    expectTransportError([&] { socket->flush(); }, TTransportException::TIMED_OUT, "flush timeout.");
    socket->close();
    printerFreed.join();
    EXPECT_TRUE(device->written().empty()) << "the failed request went out";

    // The next link starts without the give-up: its flush waits as usual.
    socket->open();
    socket->write(data.data(), 100);
    socket->flush();
    EXPECT_EQ(device->written(), data);
}

TEST_F(SocketFixture, CloseStopsWorkersBlockedInTheDeviceBeforeClosingIt) {
    struct Case {
        const char* name;
        int idleWaitMs;
    };
    // Workers blocked until a signal (a device file), and workers that only come back at their
    // transfer time-out (libusb): in both the device must outlive every transfer.
    const Case cases[] = {{"interruptible", FakeUsbDevice::kUntilSignal}, {"waits out its time-out", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto device = makeDevice(false);
        device->idleWaitMs = c.idleWaitMs;
        device->refuseWrites = true;
        auto socket = makeSocket(device);
        socket->open();
        const Bytes data = pattern(10);
        socket->write_partial(data.data(), 10);
        // Reader and writer are both inside the device.
        ASSERT_TRUE(waitUntil([&] { return device->inTransfer == 2; }));
        socket->close();
        EXPECT_FALSE(device->closedDuringTransfer);
        EXPECT_EQ(device->closes, 1);
        EXPECT_TRUE(log.contains("read thread exit."));
        EXPECT_TRUE(log.contains("write thread exit at 2."));
    }
}

TEST_F(SocketFixture, ClosingOneSocketLeavesAnotherSocketsWorkersRunning) {
    auto first = makeDevice(false);
    auto second = makeDevice(false);
    first->idleWaitMs = FakeUsbDevice::kUntilSignal;
    auto firstSocket = makeSocket(first);
    auto secondSocket = makeSocket(second, 2000);
    firstSocket->open();
    secondSocket->open();
    ASSERT_TRUE(waitUntil([&] { return first->inTransfer > 0; }));
    firstSocket->close();

    second->feed({42, 43});
    Bytes buf(2);
    secondSocket->readAll(buf.data(), 2);
    EXPECT_EQ(buf, (Bytes{42, 43}));
}

TEST_F(SocketFixture, CloseDoesNotHangWhenTheCallerBlocksTheStopSignal) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    auto device = makeDevice(false);
    device->idleWaitMs = FakeUsbDevice::kUntilSignal;
    auto socket = makeSocket(device);
    socket->open(); // workers inherit the blocked mask
    ASSERT_TRUE(waitUntil([&] { return device->inTransfer > 0; }));
    socket->close();
    EXPECT_FALSE(device->closedDuringTransfer);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace
