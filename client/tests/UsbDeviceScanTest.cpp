// The USB printer scan over a bus of the test's own: which devices it keeps, when it opens them,
// and how the process-wide list follows printers that come and go.

#include "ClientTestSupport.h"
#include "FakeUsbBus.h"

#include "UsbDeviceInfo.h"
#include "UsbIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Each test gets a bus of its own and starts from an empty list, since every scan replaces what
// the process-wide list holds with what that bus shows. The usual course is to plug devices in,
// call scan() and check the records it returns. The bus stays in the test's hands, so devices can
// be changed or removed between two scans.
class UsbDeviceScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<FakeUsbBus>();
        // The list is process-wide: an empty bus empties it.
        scanUsbDevices(makerIds(), bus_);
    }
    QList<UsbDeviceInfo> scan() { return scanUsbDevices(makerIds(), bus_); }

    std::shared_ptr<FakeUsbBus> bus_;
};

TEST_F(UsbDeviceScanTest, EmptyBusGivesAnEmptyList) {
    EXPECT_TRUE(scan().isEmpty());
    // The scan's result and the process-wide list are read separately, because both have to be
    // empty.
    EXPECT_TRUE(usbDevices().isEmpty());
}

TEST_F(UsbDeviceScanTest, KeepsOnlyDevicesWhoseIdsArePairedExactly) {
    bus_->plug(makerPrinter(0x0503, {1}, "A1"));
    FakeUsbBus::Device other = makerPrinter(0x0503, {2}, "B1");
    // Here only the vendor id is wrong, while the next device has the right vendor id and an
    // unlisted product id. Neither half of the pair is enough by itself.
    other.vendorId = 0x04b8;
    bus_->plug(other);
    FakeUsbBus::Device unknownModel = makerPrinter(0x0fff, {3}, "C1");
    bus_->plug(unknownModel);

    const QList<UsbDeviceInfo> found = scan();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].vid(), UsbIds::kVendorId);
    EXPECT_EQ(found[0].pid(), QStringLiteral("0503"));
    EXPECT_EQ(found[0].serialNumber(), QStringLiteral("A1"));
    EXPECT_EQ(found[0].driverType(), UsbDeviceInfo::kLibusbDriver);
    EXPECT_TRUE(found[0].isNonblocking());
    EXPECT_FALSE(found[0].isStale());
    ASSERT_EQ(found[0].channels().size(), 3);
    EXPECT_EQ(found[0].channels().last().interfaceClass, 255);

    // Ids in capitals or without leading zeros never match the scan's "%04x" form.
    const QList<QPair<QString, QString>> written[] = {
        {qMakePair(UsbIds::kVendorId.toUpper(), QStringLiteral("0503"))},
        {qMakePair(UsbIds::kVendorId, QStringLiteral("503"))},
    };
    // Each row is a complete id list holding a single pair, so first() names all there is to
    // match. The printer listed above is still plugged in, and only the spelling of the ids keeps
    // it out.
    for (const auto& ids : written) {
        SCOPED_TRACE(ids.first().first.toStdString() + ":" + ids.first().second.toStdString());
        EXPECT_TRUE(scanUsbDevices(ids, bus_).isEmpty());
    }
}

TEST_F(UsbDeviceScanTest, TellsPrintersApartByTheirPlaceOnTheBus) {
    // Two printers of one model behind two hubs, both on their hub's port 4.
    bus_->plug(makerPrinter(0x0503, {1, 4}, "A1"));
    bus_->plug(makerPrinter(0x0503, {2, 4}, "A2"));
    QList<UsbDeviceInfo> found = scan();
    ASSERT_EQ(found.size(), 2);
    // The port number is just the last step of the way to the device, 4 for both. The path joins
    // every step with dots, so {1, 4} becomes "1.4" and {2, 4} becomes "2.4", which tells the two
    // apart.
    EXPECT_EQ(found[0].portNumber(), found[1].portNumber());
    EXPECT_EQ(found[0].portPath(), QStringLiteral("1.4"));
    EXPECT_EQ(found[1].portPath(), QStringLiteral("2.4"));
    EXPECT_FALSE(found[0] == found[1]);

    // Unplugging one removes only its record.
    bus_->unplugAll();
    bus_->plug(makerPrinter(0x0503, {1, 4}, "A1"));
    found = scan();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].serialNumber(), QStringLiteral("A1"));
}

TEST_F(UsbDeviceScanTest, ListedPrinterIsRecognisedWithoutBeingOpenedAgain) {
    // This refers to the device on the bus, not to a copy, so a later change to it is what the
    // next scan meets, and its count of openings can be read back.
    FakeUsbBus::Device& printer = bus_->plug(makerPrinter(0x0503, {1}, "A1"));
    const QList<UsbDeviceInfo> before = scan();
    ASSERT_EQ(before.size(), 1);
    // A scan that opened the printer again would pick up this text. The old serial number together
    // with a single opening shows that the second scan reused the record from the first.
    printer.serial = "changed";
    const QList<UsbDeviceInfo> after = scan();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(printer.openings, 1);
    EXPECT_EQ(after[0].serialNumber(), QStringLiteral("A1"));

    // A newcomer goes to the end; the first keeps its place.
    bus_->plug(makerPrinter(0x0504, {2}, "B1"));
    const QList<UsbDeviceInfo> grown = scan();
    ASSERT_EQ(grown.size(), 2);
    EXPECT_EQ(grown[0].serialNumber(), QStringLiteral("A1"));
    EXPECT_EQ(grown[1].serialNumber(), QStringLiteral("B1"));
}

TEST_F(UsbDeviceScanTest, PrinterSwappedOnTheSamePortIsReadAnew) {
    bus_->plug(makerPrinter(0x0503, {1, 4}, "A1"));
    ASSERT_EQ(scan().size(), 1);
    // Unplugged and another printer of the same model put in its place between two scans.
    bus_->unplugAll();
    // Model and port path are the same as before, so those alone must not make the scan reuse the
    // old record. Otherwise B2 would be listed under the serial number and product of A1.
    FakeUsbBus::Device other = makerPrinter(0x0503, {1, 4}, "B2");
    other.product = "OZMIRA TX4460dn";
    bus_->plug(other);
    const QList<UsbDeviceInfo> found = scan();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].serialNumber(), QStringLiteral("B2"));
    EXPECT_EQ(found[0].product(), QStringLiteral("TX4460dn"));
}

TEST_F(UsbDeviceScanTest, ProductLosesTheMakersNameInCapitalsOnly) {
    struct Case {
        std::string product;
        QString expected;
    };
    // The name goes only when it is in capitals with a blank after it, and it goes wherever it
    // occurs: the second text loses it twice. "OZMIRATW4462dn" has no blank after the name and
    // stays whole.
    const Case cases[] = {
        {"OZMIRA TW4462dn", QStringLiteral("TW4462dn")},
        {"OZMIRA TW4462dn OZMIRA duplex", QStringLiteral("TW4462dn duplex")},
        {"Ozmira TW4462dn", QStringLiteral("Ozmira TW4462dn")},
        {"OZMIRATW4462dn", QStringLiteral("OZMIRATW4462dn")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        // Scanning an empty bus drops the previous case's record, so the product checked below can
        // only come from the printer plugged in next.
        bus_->unplugAll();
        scan();
        FakeUsbBus::Device printer = makerPrinter(0x0503, {1}, "");
        printer.product = c.product;
        bus_->plug(printer);
        const QList<UsbDeviceInfo> found = scan();
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].product(), c.expected);
        EXPECT_EQ(found[0].manufacturer(), QStringLiteral("OZMIRA"));
        // The display name is the manufacturer and the shortened product joined by a dash, such as
        // "OZMIRA-TW4462dn".
        EXPECT_EQ(found[0].displayName(), QStringLiteral("OZMIRA-") + c.expected);
        // Without a serial number string the printer is still listed.
        EXPECT_TRUE(found[0].serialNumber().isEmpty());
    }
}

TEST_F(UsbDeviceScanTest, DevicesThatCannotBeReadStayUnlistedUntilTheyCan) {
    LogCapture log;
    // The reference is used again after two more devices are plugged in, so plug() must hand out
    // references that stay valid while the bus grows.
    FakeUsbBus::Device& locked = bus_->plug(makerPrinter(0x0503, {1}, "A1"));
    locked.openFails = true;
    FakeUsbBus::Device broken = makerPrinter(0x0503, {2}, "A2");
    broken.configFails = true;
    bus_->plug(broken);
    FakeUsbBus::Device silent = makerPrinter(0x0503, {3}, "A3");
    silent.descriptorFails = true;
    bus_->plug(silent);

    EXPECT_TRUE(scan().isEmpty());
    // Three devices fail, each at a different step, but only the locked one fails at opening,
    // hence one such log line.
    EXPECT_EQ(log.count({"libusb", "open failed : "}), 1);

    locked.openFails = false;
    const QList<UsbDeviceInfo> found = scan();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].serialNumber(), QStringLiteral("A1"));
    // The failed attempt counts as an opening too: one in the first scan and one in the second. A
    // device that could not be read is tried again at the next scan.
    EXPECT_EQ(locked.openings, 2);
}

TEST_F(UsbDeviceScanTest, FailedEnumerationLeavesTheListAsItWas) {
    bus_->plug(makerPrinter(0x0503, {1}, "A1"));
    ASSERT_EQ(scan().size(), 1);
    LogCapture log;
    // An enumeration that fails says nothing about what is plugged in, so it is not treated like
    // an empty bus: the scan returns the list from before and logs the error.
    bus_->failList(true);
    EXPECT_EQ(scan().size(), 1);
    EXPECT_EQ(log.count({"failed to get device list, error code : "}), 1);
}

TEST_F(UsbDeviceScanTest, CopiedRecordKeepsItsChannelsAfterARescan) {
    bus_->plug(makerPrinter(0x0503, {1}, "A1"));
    // The copy outlives both the returned list and the printer's place in the process-wide list.
    // Its channels must therefore belong to the record and not point into data that the rescan
    // replaces.
    const UsbDeviceInfo kept = scan().first();
    bus_->unplugAll();
    scan();
    ASSERT_EQ(kept.channels().size(), 3);
    EXPECT_EQ(kept.channels()[0].interfaceClass, 7);
    EXPECT_EQ(kept.channels()[2].interfaceNumber, 2);
}

TEST_F(UsbDeviceScanTest, InitialisationFailureIsLoggedWithItsCode) {
    LogCapture log;
    bus_->initResult = LIBUSB_ERROR_NO_MEM;
    EXPECT_FALSE(initUsb(bus_));
    EXPECT_EQ(log.count({"failed to init USB, error code : "}), 1);
    // In libusb 0 means success. The same bus can be initialised after a failed attempt, and
    // exitUsb() then closes the successful one.
    bus_->initResult = 0;
    EXPECT_TRUE(initUsb(bus_));
    EXPECT_TRUE(exitUsb(bus_));
}

TEST_F(UsbDeviceScanTest, ScanWithoutAnApiUsesTheInstalledBusUntilItIsRemoved) {
    bus_->plug(makerPrinter(0x0503, {4}, "SN-INSTALLED"));
    UsbScanApi::install(bus_);
    const QList<UsbDeviceInfo> found = scanUsbDevices(makerIds());
    // The bus is removed before the first ASSERT, because a failing ASSERT leaves the test at once
    // and would keep this bus installed for the tests that follow.
    UsbScanApi::install(nullptr);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].serialNumber(), QStringLiteral("SN-INSTALLED"));
    EXPECT_EQ(UsbScanApi::current(), UsbScanApi::system());
}

// Two windows each scan from a thread of their own while a window's thread reads the list: every
// list read is whole, printers found, none half-way through a scan.
TEST_F(UsbDeviceScanTest, ScansFromTwoThreadsNeverShowAReaderAListHalfMade) {
    std::shared_ptr<FakeUsbBus> other = std::make_shared<FakeUsbBus>();
    // Both buses carry the same two printers, so two records are the right answer whichever
    // thread's scan finished last.
    for (const auto& bus : {bus_, other}) {
        bus->plug(makerPrinter(0x0503, {1}, "A1"));
        bus->plug(makerPrinter(0x0503, {2}, "B1"));
    }
    // This scan fills the list before the threads start. Without it the reader's first pass could
    // meet the empty list left by SetUp() and count it as half made.
    ASSERT_EQ(scan().size(), 2);
    std::atomic<bool> stop{false};
    const auto scanning = [&stop](std::shared_ptr<FakeUsbBus> bus) {
        while (!stop) {
            scanUsbDevices(makerIds(), bus);
        }
    };
    std::thread first(scanning, bus_);
    std::thread second(scanning, other);
    // Faults are counted and checked only after both joins. An ASSERT in the loop could leave the
    // test while the threads still run, and destroying a joinable std::thread ends the program.
    int halfMade = 0;
    for (int i = 0; i < 2000; ++i) {
        QList<UsbDeviceInfo> read = usbDevices();
        for (UsbDeviceInfo& device : read) {
            // A stale record or a size other than 2 would each show a list caught in the middle of
            // a scan.
            halfMade += device.isStale() ? 1 : 0;
        }
        halfMade += read.size() != 2 ? 1 : 0;
    }
    // The threads loop until they see this, so it has to come before the joins, which would
    // otherwise wait forever.
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(halfMade, 0);
}

TEST(UsbDeviceInfoTest, DefaultRecordIsStaleAndReachedByNoDriver) {
    const UsbDeviceInfo record;
    EXPECT_TRUE(record.isStale());
    EXPECT_FALSE(record.isNonblocking());
    EXPECT_EQ(record.driverType(), 0);
    EXPECT_TRUE(record.channels().isEmpty());
    // Manufacturer and product are both empty, which leaves only the dash between them.
    EXPECT_EQ(record.displayName(), QStringLiteral("-"));
}

} // namespace
