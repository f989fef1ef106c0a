/*
 * Drives TLibusbDevice through a fake USB library that plays back scripted transfer results and
 * counts lists, handles, claims and releases, so each test can compare what the device returns
 * with what it did to the bus. Printers and results are set up on the fake, then the device is
 * opened and used, and last the counters are read. Tests that loop over cases put a new fake in
 * place before they build the device. The first test uses real libusb instead, and the last one
 * puts a socket on top to check closing while a transfer runs.
 */
#include "TLibusbDevice.h"
#include "TNonblockingUsbSocket.h"

#include "CapturedLog.h"
#include "FakeLibusbApi.h"
#include "UsbTestSupport.h"

#include <libusb.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using apache::thrift::transport::TLibusbDevice;
using apache::thrift::transport::TNonblockingUsbSocket;
using usbtest::Bytes;
using usbtest::pattern;
using usbtest::waitUntil;

// Limits this small let a few hundred bytes span several transfers, and a buffer of 65 bytes is
// already too long.
constexpr uint32_t kMaxRead = 64;
constexpr uint32_t kMaxWrite = 64;

class TLibusbDeviceTest : public ::testing::Test {
protected:
    // The device is given the fake that `api` points to at this moment, so a case that wants a
    // fresh one must replace `api` before calling this. The write time-out is fixed at 50 ms; only
    // the read time-out can be chosen.
    std::unique_ptr<TLibusbDevice> makeDevice(const char* serial = "", uint16_t protocol = 0,
                                              uint32_t readTimeoutMs = 50, bool ownsContext = false,
                                              bool nonblocking = true) {
        return std::make_unique<TLibusbDevice>(api, 0x1234, 0x5678, serial, 7, 1, protocol, nonblocking,
                                               readTimeoutMs, 50, kMaxRead, kMaxWrite, ownsContext);
    }

    CapturedLog log;
    std::shared_ptr<FakeLibusbApi> api = std::make_shared<FakeLibusbApi>();
};

// No fake is passed here, so the device talks to the libusb of the machine the test runs on. The
// result must not depend on that machine, hence ids that find nothing and the two log lines
// accepted below.
TEST(TLibusbDeviceWithoutPrinter, OpenFailsCleanlyWithOwnAndDefaultContext) {
    CapturedLog log;
    // Ids that no device here carries.
    TLibusbDevice own(0xfffe, 0xfffd, 7, 1, false, 100, 100, 8192, 8192, true);
    EXPECT_EQ(own.open(), -1);
    EXPECT_FALSE(own.isOpen());
    // Where libusb can't start, the open fails at the first step; elsewhere it gets as far as the
    // search and finds no printer. Both are valid ends.
    EXPECT_TRUE(log.contains("*** initial USB lib failed!") ||
                log.contains("*** get_device_descriptor failed!"));
    uint8_t buf[16];
    EXPECT_EQ(own.read(buf, 16), -1);
    EXPECT_EQ(own.write(buf, 16), -1);
    EXPECT_TRUE(log.contains("*** TLibusbDevice usb handle is null!"));
    EXPECT_EQ(own.close(), 0);
    EXPECT_EQ(own.open(), -1) << "a second attempt searches again and fails the same way";

    // The windowed programs initialise libusb's default context once at start.
    if (libusb_init(nullptr) == 0) {
        // The last argument is false: this device uses the default context without owning it, so
        // the test that started the context also ends it, after the device has closed.
        TLibusbDevice shared(0xfffe, 0xfffd, "SN1", 7, 1, 0, false, 100, 100, 8192, 8192, false);
        EXPECT_EQ(shared.open(), -1);
        EXPECT_FALSE(shared.isOpen());
        EXPECT_EQ(shared.close(), 0);
        libusb_exit(nullptr);
    }
}

TEST_F(TLibusbDeviceTest, TakesTheFirstPrinterWhoseWholeSerialMatches) {
    api->addPrinter("AB12345");
    api->addPrinter("1234");
    api->addPrinter("1234", 0x9999); // the wanted serial, but another maker's ids
    api->addPrinter("");
    struct Case {
        const char* wanted;
        // Index of the printer in the order of the addPrinter calls; empty when no printer may be
        // chosen.
        std::optional<size_t> chosen;
    };
    // The last two wanted serials are the tail and the head of AB12345, so a match on any part of
    // the serial, at either end, would show up as a wrong open.
    const Case cases[] = {
        {"1234", 1}, // not AB12345, which only contains it
        {"", 0},     // any serial: the first with the ids
        {"AB12345", 0}, {"12345", std::nullopt}, {"AB1234", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Without this, a message logged by an earlier case could satisfy the check of a later
        // one.
        log.clear();
        auto device = makeDevice(c.wanted);
        if (!c.chosen) {
            EXPECT_EQ(device->open(), -1);
            EXPECT_TRUE(log.contains("*** get_device_descriptor failed!"));
            EXPECT_TRUE(api->openHandles.empty()) << "every probed printer is closed again";
            continue;
        }
        ASSERT_EQ(device->open(), 0);
        EXPECT_EQ(api->claimedHandle, api->handleOf(*c.chosen));
        EXPECT_EQ(api->openHandles.size(), 1u) << "only the chosen printer stays open";
        device->close();
        EXPECT_TRUE(api->openHandles.empty());
    }
    // The fake is shared by all five cases here, so this compares the totals of successful and
    // failed opens together.
    EXPECT_EQ(api->listsHandedOut, api->listsFreed);
}

TEST_F(TLibusbDeviceTest, SkipsPrintersThatCannotBeOpened) {
    // With no serial asked for, this printer would be the first choice; only its failing open
    // moves the search on to the second.
    api->addPrinter("A").openFails = true;
    api->addPrinter("B");
    auto device = makeDevice();
    ASSERT_EQ(device->open(), 0);
    EXPECT_EQ(api->claimedHandle, api->handleOf(1));
}

TEST_F(TLibusbDeviceTest, ChoosesTheInterfaceWithBothBulkEndpoints) {
    // The fields are interface number, class, subclass, protocol and endpoints. An endpoint
    // address with the top bit set is an IN endpoint, so 0x85 reads and 0x06 writes. Each setting
    // has its own number and addresses, which lets the checks tell exactly which one was picked.
    const FakeSetting outOnly{0, 7, 1, 2, {{0x01, kBulk}}};
    // This one has an endpoint in each direction, but the IN side is an interrupt endpoint, so it
    // must not count as a bulk pair.
    const FakeSetting interruptIn{1, 7, 1, 2, {{0x83, kInterrupt}, {0x04, kBulk}}};
    const FakeSetting bidirectional{2, 7, 1, 2, {{0x85, kBulk}, {0x06, kBulk}}};
    const FakeSetting otherClass{3, 8, 6, 80, {{0x87, kBulk}, {0x08, kBulk}}};
    const FakeSetting protocolThree{4, 7, 1, 3, {{0x89, kBulk}, {0x0a, kBulk}}};
    struct Case {
        const char* name;
        uint16_t wantedProtocol;
        // The outer list holds the interfaces, the inner one the alternate settings of each.
        std::vector<std::vector<FakeSetting>> interfaces;
        int interfaceNumber; // -1: no interface fits
        uint8_t in;
        uint8_t out;
    };
    const Case cases[] = {
        {"later alternate setting", 0, {{outOnly, bidirectional}}, 2, 0x85, 0x06},
        {"later interface", 0, {{otherClass}, {interruptIn}, {bidirectional}}, 2, 0x85, 0x06},
        {"protocol 0 takes any", 0, {{protocolThree}}, 4, 0x89, 0x0a},
        {"protocol must equal", 2, {{protocolThree}, {bidirectional}}, 2, 0x85, 0x06},
        {"no bulk pair", 0, {{outOnly}, {interruptIn}}, -1, 0, 0},
        {"no matching class", 0, {{otherClass}}, -1, 0, 0},
        {"no matching protocol", 2, {{protocolThree}}, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        api = std::make_shared<FakeLibusbApi>();
        api->addPrinter().configs = {std::make_shared<FakeConfig>(c.interfaces)};
        auto device = makeDevice("", c.wantedProtocol);
        if (c.interfaceNumber < 0) {
            EXPECT_EQ(device->open(), -1);
            EXPECT_TRUE(log.contains("*** get_device_endpoint failed! rv:-2"));
            EXPECT_TRUE(api->openHandles.empty());
            EXPECT_EQ(api->listsHandedOut, api->listsFreed);
            continue;
        }
        ASSERT_EQ(device->open(), 0);
        EXPECT_EQ(api->claimedInterface, c.interfaceNumber);
        uint8_t buf[8] = {};
        // One byte of data lets the read finish in a single transfer. An empty packet would be
        // asked for again and add further entries to the endpoint list compared below.
        api->inScript.push_back({0, {1}});
        device->read(buf, 8);
        device->write(buf, 8);
        EXPECT_EQ(api->transferEndpoints, (std::vector<uint8_t>{c.in, c.out}));
    }
}

// The cases fail one step later each time, from starting the context to claiming the interface,
// and whatever the earlier steps had acquired must be given back.
TEST_F(TLibusbDeviceTest, FailedOpenLeavesNothingClaimedOpenOrListed) {
    struct Case {
        const char* name;
        // Applied after one default printer has been added, so a case only has to change what
        // makes its own step fail.
        void (*setUp)(FakeLibusbApi&);
        const char* logLine;
    };
    const Case cases[] = {
        {"context", [](FakeLibusbApi& a) { a.initResult = LIBUSB_ERROR_NO_MEM; },
         "*** initial USB lib failed!"},
        {"no printer", [](FakeLibusbApi& a) { a.printers.clear(); }, "*** get_device_descriptor failed!"},
        {"no interface", [](FakeLibusbApi& a) { a.printers[0]->configs.clear(); },
         "*** get_device_endpoint failed! rv:-2"},
        {"detach",
         [](FakeLibusbApi& a) {
             // The detach is tried only when a kernel driver holds the interface, so its failure
             // needs both settings.
             a.kernelDriverActiveResult = 1;
             a.detachResult = LIBUSB_ERROR_ACCESS;
         },
         "*** libusb_detach_kernel_driver failed! rv:-3"},
        {"claim", [](FakeLibusbApi& a) { a.claimResult = LIBUSB_ERROR_BUSY; },
         "*** libusb_claim_interface failed! rv:-6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        api = std::make_shared<FakeLibusbApi>();
        api->addPrinter();
        c.setUp(*api);
        // The device owns its context here, so the number of exits shows whether a failed open
        // ends it.
        auto device = makeDevice("", 0, 50, true);
        EXPECT_EQ(device->open(), -1);
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_FALSE(device->isOpen());
        EXPECT_TRUE(api->openHandles.empty());
        EXPECT_EQ(api->listsHandedOut, api->listsFreed);
        // No case gets past the claim, so there is nothing to release; a release here would be for
        // an interface the device never held.
        EXPECT_EQ(api->releases, 0);
        // If the context never started there is none to end, so the first case expects 0 exits and
        // the others 1.
        EXPECT_EQ(api->exits, api->initResult < 0 ? 0 : 1) << "an owned context is ended again";
    }
}

TEST_F(TLibusbDeviceTest, OpenClaimsOnceAndCloseGivesEverythingBack) {
    api->addPrinter();
    // Makes the open go through the detach as well, this time with success.
    api->kernelDriverActiveResult = 1;
    auto device = makeDevice("", 0, 50, true);
    ASSERT_EQ(device->open(), 0);
    EXPECT_EQ(api->detaches, 1);
    EXPECT_EQ(api->claims, 1);
    EXPECT_EQ(device->open(), 0);
    EXPECT_EQ(api->listsHandedOut, 1) << "an open device does not search again";
    EXPECT_EQ(device->flush(), 0);

    EXPECT_EQ(device->close(), 0);
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(api->releases, 1);
    EXPECT_TRUE(api->openHandles.empty());
    EXPECT_EQ(api->listsFreed, 1);
    EXPECT_EQ(api->exits, 1);
    // Closing twice is allowed: the second call reports success and the release count stays at 1.
    EXPECT_EQ(device->close(), 0);
    EXPECT_EQ(api->releases, 1);
}

// Any data that arrived wins over the error that came with it: a time-out, stall or overflow after
// three bytes still returns 3. With no data, a time-out is 0 and the other errors come back as
// libusb's negative code.
TEST_F(TLibusbDeviceTest, ReadHandlesEveryTransferOutcome) {
    const Bytes abc = {'a', 'b', 'c'};
    struct Case {
        const char* name;
        // Each entry is one transfer: its status, its data and, where given, the byte count it
        // reports in place of the real one. The last case uses this to claim 65 bytes for a
        // 64-byte buffer.
        std::vector<ScriptedTransfer> script;
        int64_t result;
        Bytes data;          // what the caller's buffer must start with
        size_t clearedHalts; // on the IN endpoint
    };
    const Case cases[] = {
        {"data", {{0, abc}}, 3, abc, 0},
        {"time-out without data", {{LIBUSB_ERROR_TIMEOUT, {}}}, 0, {}, 0},
        {"time-out after part of the data", {{LIBUSB_ERROR_TIMEOUT, abc}}, 3, abc, 0},
        {"stalls cleared, then data",
         {{LIBUSB_ERROR_PIPE, {}}, {LIBUSB_ERROR_PIPE, {}}, {0, abc}},
         3,
         abc,
         2},
        {"five stalls", std::vector<ScriptedTransfer>(5, {LIBUSB_ERROR_PIPE, {}}), LIBUSB_ERROR_PIPE, {}, 5},
        {"stall after part of the data", {{LIBUSB_ERROR_PIPE, abc}}, 3, abc, 1},
        {"overflow", {{LIBUSB_ERROR_OVERFLOW, abc}}, 3, abc, 0},
        {"device gone", {{LIBUSB_ERROR_NO_DEVICE, {}}}, LIBUSB_ERROR_NO_DEVICE, {}, 0},
        {"zero-length packets, then data", {{0, {}}, {0, {}}, {0, abc}}, 3, abc, 0},
        {"count beyond the buffer", {{0, {}, static_cast<int>(kMaxRead) + 1}}, LIBUSB_ERROR_OVERFLOW, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        api = std::make_shared<FakeLibusbApi>();
        api->addPrinter();
        api->inScript.assign(c.script.begin(), c.script.end());
        // The long time-out leaves room for the repeats after stalls and empty packets, so the
        // script decides the outcome and not the clock.
        auto device = makeDevice("", 0, 5000);
        ASSERT_EQ(device->open(), 0);
        Bytes buf(kMaxRead);
        EXPECT_EQ(device->read(buf.data(), kMaxRead), c.result);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(c.data.size())), c.data);
        // Builds one 0x81 per expected clear, so this checks the number of clears and that each
        // went to the IN endpoint. Five stalls mean five clears before the read gives up.
        EXPECT_EQ(api->clearedEndpoints, std::vector<uint8_t>(c.clearedHalts, 0x81));
    }
}

// What the printer had queued before the link opened is read off and dropped, in as many
// transfers as it takes; the empty transfer that ends it waits far less than a read's time-out.
TEST_F(TLibusbDeviceTest, DiscardsWhatThePrinterHadQueued) {
    api->addPrinter();
    auto device = makeDevice("", 0, 60000);
    device->discardInput();
    EXPECT_EQ(api->bulkCalls, 0) << "a closed device touches no USB";
    ASSERT_EQ(device->open(), 0);
    api->feed(pattern(kMaxRead * 3 + 10));
    api->idleReadMs = 0;
    device->discardInput();
    // The 202 queued bytes take four transfers, 64 + 64 + 64 + 10, and a fifth that comes back
    // empty ends the discarding.
    EXPECT_EQ(api->bulkCalls, 5);
    // Bytes that arrive after the discard belong to the new link and must reach the next read.
    api->feed({7, 8});
    uint8_t buf[kMaxRead];
    ASSERT_EQ(device->read(buf, kMaxRead), 2);
    EXPECT_EQ(buf[0], 7);
}

TEST_F(TLibusbDeviceTest, ReadOfZeroLengthPacketsEndsAtTheReadTimeOut) {
    api->addPrinter();
    api->inScript.assign(100000, ScriptedTransfer{0, {}});
    auto device = makeDevice("", 0, 30);
    ASSERT_EQ(device->open(), 0);
    uint8_t buf[8];
    // Running out of time on empty packets is not an error: the result is 0, as for a time-out
    // without data.
    EXPECT_EQ(device->read(buf, 8), 0);
    EXPECT_GT(api->bulkCalls, 1) << "empty packets are asked again until the time-out";
}

// Unlike a read, a write that times out with nothing sent is a failure, -1, and so is giving up
// after five stalls. A stall after 4 of 10 bytes returns 4, and the rest isn't sent again by the
// device, so the caller has to continue from there.
TEST_F(TLibusbDeviceTest, WriteHandlesEveryTransferOutcome) {
    struct Case {
        const char* name;
        // The third field is the count the transfer reports; an entry without it accepts the whole
        // block. The last case reports 11 for a block of 10, which must not be passed on as a
        // length.
        std::vector<ScriptedTransfer> script;
        int64_t result;
        size_t clearedHalts; // on the OUT endpoint
        size_t bytesSent;
    };
    const Case cases[] = {
        {"success", {{0, {}}}, 10, 0, 10},
        {"stalls cleared, then success", {{LIBUSB_ERROR_PIPE, {}, 0}, {0, {}}}, 10, 1, 10},
        {"five stalls", std::vector<ScriptedTransfer>(5, {LIBUSB_ERROR_PIPE, {}, 0}), -1, 5, 0},
        {"stall after part of the block", {{LIBUSB_ERROR_PIPE, {}, 4}}, 4, 1, 4},
        {"time-out", {{LIBUSB_ERROR_TIMEOUT, {}, 0}}, -1, 0, 0},
        {"count beyond the buffer", {{0, {}, 11}}, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        api = std::make_shared<FakeLibusbApi>();
        api->addPrinter();
        api->outScript.assign(c.script.begin(), c.script.end());
        auto device = makeDevice();
        ASSERT_EQ(device->open(), 0);
        const Bytes data = pattern(10);
        EXPECT_EQ(device->write(data.data(), 10), c.result);
        EXPECT_EQ(api->clearedEndpoints, std::vector<uint8_t>(c.clearedHalts, 0x02));
        // Compares the bytes themselves: after a cleared stall the block must arrive once, with
        // nothing lost or doubled.
        EXPECT_EQ(api->sent(), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.bytesSent)));
    }
}

TEST_F(TLibusbDeviceTest, RefusesOverlongTransfersWithoutTouchingUsb) {
    api->addPrinter();
    auto device = makeDevice();
    ASSERT_EQ(device->open(), 0);
    // One byte more than either limit, so the refusal is tested right at the boundary.
    Bytes buf(kMaxRead + 1);
    EXPECT_EQ(device->read(buf.data(), kMaxRead + 1), -1);
    EXPECT_EQ(device->write(buf.data(), kMaxWrite + 1), -1);
    EXPECT_EQ(api->bulkCalls, 0);
    // An overlong transfer is logged with the same line as a missing handle, although the device
    // is open here.
    EXPECT_TRUE(log.contains("*** TLibusbDevice usb handle is null!"));
}

TEST_F(TLibusbDeviceTest, ControlTransferOutcomes) {
    api->addPrinter();
    auto device = makeDevice();
    uint8_t data[8] = {};
    EXPECT_EQ(device->usbControlTransfer(0x40, 1, 0, 0, 0, data), -1) << "no handle before open";
    ASSERT_EQ(device->open(), 0);

    // A request without a data stage completes with 0 and is sent once, never repeated.
    EXPECT_EQ(device->usbControlTransfer(0x40, 1, 0, 0, 0, data), 0);
    EXPECT_EQ(api->controlCalls, 1);

    // For a control transfer a status of zero or more is the byte count, so after two stalls the
    // third try returns 4.
    api->controlScript = {{LIBUSB_ERROR_PIPE, {}}, {LIBUSB_ERROR_PIPE, {}}, {4, {}}};
    EXPECT_EQ(device->usbControlTransfer(0xc0, 2, 0, 0, 8, data), 4);
    // A stalled control request clears the halt on the bulk IN endpoint, once per stall. The list
    // covers the whole test so far, so it also shows that the earlier requests cleared nothing.
    EXPECT_EQ(api->clearedEndpoints, (std::vector<uint8_t>{0x81, 0x81}));

    // Errors other than a stall are handed back as they are, without another try: the script holds
    // just one entry.
    api->controlScript = {{LIBUSB_ERROR_TIMEOUT, {}}};
    EXPECT_EQ(device->usbControlTransfer(0xc0, 2, 0, 0, 8, data), LIBUSB_ERROR_TIMEOUT);
    api->controlScript = {{LIBUSB_ERROR_OVERFLOW, {}}};
    EXPECT_EQ(device->usbControlTransfer(0xc0, 2, 0, 0, 8, data), LIBUSB_ERROR_OVERFLOW);
    // Stalls are tried five times, as for bulk transfers, and then the stall itself is the result.
    api->controlScript.assign(5, {LIBUSB_ERROR_PIPE, {}});
    EXPECT_EQ(device->usbControlTransfer(0xc0, 2, 0, 0, 8, data), LIBUSB_ERROR_PIPE);
}

TEST_F(TLibusbDeviceTest, ThreadedSocketReleasesThePrinterOnlyAfterItsTransfersEnd) {
    api->addPrinter();
    api->idleReadMs = 150; // an empty bulk read waits out its time-out, whatever signal comes
    // Built by hand because the socket shares ownership of the device, and with the nonblocking
    // flag off, the opposite of makeDevice's default.
    auto device = std::make_shared<TLibusbDevice>(api, 0x1234, 0x5678, "", 7, 1, 0, false, 150, 150, kMaxRead,
                                                  kMaxWrite, false);
    {
        TNonblockingUsbSocket socket(device, 3000, 3000, 4096);
        socket.open();
        const Bytes reply = pattern(1000, 9);
        api->feed(reply);
        Bytes got(reply.size());
        // Asks for at most 64 bytes at a time: fifteen full pieces and a last one of 40 make up
        // the 1000.
        for (size_t at = 0; at < got.size(); at += kMaxRead) {
            socket.readAll(got.data() + at,
                           static_cast<uint32_t>(std::min<size_t>(kMaxRead, got.size() - at)));
        }
        EXPECT_EQ(got, reply);

        const Bytes request = pattern(700, 10);
        socket.write(request.data(), 700);
        socket.flush();
        // The 700 bytes need at least eleven transfers of up to 64, so the test waits for the
        // printer to have them all and doesn't take the return of flush as proof.
        ASSERT_TRUE(waitUntil([&] { return api->sent().size() == request.size(); }));
        EXPECT_EQ(api->sent(), request);

        // The close has to land while a transfer is running; otherwise the check for a release
        // during a transfer could pass without having tested anything.
        ASSERT_TRUE(waitUntil([&] { return api->inTransfer > 0; }));
        socket.close();
        EXPECT_FALSE(device->isOpen());
    }
    EXPECT_FALSE(api->releasedDuringTransfer) << "the printer was released under a running transfer";
    // The explicit close and the socket's destructor at the end of the block must add up to one
    // release.
    EXPECT_EQ(api->releases, 1);
}

} // namespace
