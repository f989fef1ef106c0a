/*
 * Runs discovery passes against a private cupsd, a simulated printer and a fake USB bus, and
 * checks both what is announced and what the process-wide registry of printer contexts holds
 * afterwards. A typical test changes the queues or the bus, calls checkPrinter() on its own thread
 * and compares the recorder's lists. Two tests let the discovery object run its own thread
 * instead, to see how a stop ends a pass or the pause between passes. The scheduler and the
 * printer are shared by the suite, while bus, discovery and recorder are new for each test.
 * Registry, USB list and kind of USB link outlive a test, so the fixture resets them.
 */
#include "AgentTestSupport.h"
#include "AgentUtils.h"
#include "ClientTestSupport.h"
#include "FakeUsbBus.h"
#include "ListenPrinterInfo.h"
#include "ListenPrinterStatus.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// The first text contains the listed name "TX4460dn", the second contains none of the names in the
// test models.
const QString kSupported = QStringLiteral("Ozmira TX4460dn");
const QString kUnsupported = QStringLiteral("Acme LaserWriter 9000");

// A USB printer of the maker whose RPC interface is its last one (vendor class 255, subclass 1).
FakeUsbBus::Device usbPrinter(uint16_t productId, uint8_t port, const std::string& serial,
                              const std::string& product = "OZMIRA TX4460dn") {
    FakeUsbBus::Device device = makerPrinter(productId, {port}, serial);
    // Interface 0 is of the USB printer class (7), interface 1 is the vendor one. Their order
    // matters: a test below expects class 255, subclass 1 and an interface count of 2 from this
    // layout.
    device.interfaces = {UsbChannel{0, 7, 1, 2}, UsbChannel{1, 255, 1, 0}};
    device.product = product;
    return device;
}

class DiscoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApplication();
        useTestModels();
        // The sandbox sets CUPS_SERVER, so it has to be built before anything in this process asks
        // CUPS; otherwise the machine's own scheduler could be asked.
        cups = new CupsSandbox();
        address = new std::string(freeLoopbackAddress());
        printer = new SimulatorProcess(*address);
    }
    static void TearDownTestSuite() {
        delete printer;
        delete address;
        delete cups;
    }
    void SetUp() override {
        ASSERT_TRUE(cups->running()) << cups->lastError().toStdString();
        ASSERT_TRUE(printer->running());
        // The registry is a singleton, and a leftover context would count as a known printer: it
        // would not be announced, or would be reported as removed.
        PrinterContextManager::getInstance()->clearPrinterContexts();
        bus = std::make_shared<FakeUsbBus>();
        ListenPrinterInfo::Options options;
        options.usb = bus;
        // Without its own thread the object makes a pass only when the test calls checkPrinter(),
        // so the number of passes is exact and their results are there when the call returns.
        options.start = false;
        discovery = std::make_unique<ListenPrinterInfo>(options);
        recorder = std::make_unique<DiscoveryRecorder>(*discovery);
    }
    void TearDown() override {
        // The recorder refers to the discovery object and goes first. Both are gone before the
        // queues are removed, so the clean-up is announced to nobody.
        recorder.reset();
        discovery.reset();
        cups->removeAllQueues();
        // The process-wide USB list forgets the test's devices with one scan of an empty bus.
        bus->unplugAll();
        scanUsbDevices({{QStringLiteral("3c1a"), QStringLiteral("0503")}}, bus);
        PrinterContextManager::getInstance()->clearPrinterContexts();
        // useUsbStandIn() holds for the whole process, so the next test would otherwise still
        // reach this one's address.
        useLibusb();
    }

    // Without a host this is the address of the suite's shared simulator, which makes the queue
    // one whose printer really answers.
    QString socketUri(const std::string& host = std::string()) const {
        return QStringLiteral("socket://%1:9100").arg(QString::fromStdString(host.empty() ? *address : host));
    }
    // Network printers are registered under their queue's name, USB printers under
    // "vid:pid:serial". An unknown name gives a null pointer, which is why callers assert on the
    // result before using it.
    static QSharedPointer<PrinterContext> context(const QString& name) {
        return PrinterContextManager::getInstance()->getPrinterContexts().value(name);
    }

    // Plain pointers, because the objects may be built only once the suite starts and not while
    // static variables are initialised.
    static CupsSandbox* cups;
    static std::string* address;
    static SimulatorProcess* printer;
    std::shared_ptr<FakeUsbBus> bus;
    std::unique_ptr<ListenPrinterInfo> discovery;
    std::unique_ptr<DiscoveryRecorder> recorder;
};

CupsSandbox* DiscoveryTest::cups = nullptr;
std::string* DiscoveryTest::address = nullptr;
SimulatorProcess* DiscoveryTest::printer = nullptr;

// Of the four queues only Office meets both conditions, a supported model and a socket URI with an
// address. Other fails by its model, OverUsb and Ipp by their URIs.
TEST_F(DiscoveryTest, SupportedNetworkQueuesAreAnnouncedOnceAndARemovedQueueAsRemoved) {
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Office"), socketUri(), kSupported))
        << cups->lastError().toStdString();
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Other"), socketUri(), kUnsupported));
    ASSERT_TRUE(cups->addQueue(QStringLiteral("OverUsb"), QStringLiteral("usb://Ozmira/TX4460dn?serial=1"),
                               kSupported));
    ASSERT_TRUE(
        cups->addQueue(QStringLiteral("Ipp"), QStringLiteral("ipp://192.0.2.12/ipp/print"), kSupported));

    discovery->checkPrinter();
    // The second pass sees the same queues and must announce nothing again.
    discovery->checkPrinter();
    EXPECT_EQ(recorder->added(), QStringList{QStringLiteral("Office")});
    EXPECT_TRUE(recorder->removed().isEmpty());
    const auto office = context(QStringLiteral("Office"));
    ASSERT_TRUE(office);
    EXPECT_EQ(office->getIp(), QString::fromStdString(*address));
    EXPECT_EQ(office->getModel(), kSupported);
    EXPECT_TRUE(office->getSupportToner());
    EXPECT_FALSE(office->getIsUSB());
    EXPECT_EQ(PrinterContextManager::getInstance()->getPrinterContexts().size(), 1);

    // The queue's printer answers the status poll.
    QStringList codes;
    ListenPrinterStatus poller;
    // The slot is connected before the poll and runs on this thread during the call, so the codes
    // can be read directly after it.
    QObject::connect(&poller, &ListenPrinterStatus::printerStatusChanged,
                     [&](const QString&, const QStringList& list) { codes = list; });
    poller.updatePrinterStatus(QStringLiteral("Office"));
    EXPECT_EQ(codes, QStringList{QStringLiteral("10000")});

    ASSERT_TRUE(cups->removeQueue(QStringLiteral("Office")));
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{QStringLiteral("Office")});
    // The registry has let the context go, while the shared pointer held above still keeps the
    // object itself alive.
    EXPECT_TRUE(PrinterContextManager::getInstance()->getPrinterContexts().isEmpty());
}

// A scheduler that does not answer for a while (stopped, then let go on) says nothing of its queues:
// the passes meanwhile remove no printer and keep each one's context with its history, and the next
// pass that gets the list goes on as before.
TEST_F(DiscoveryTest, AStoppedSchedulerRemovesNoPrinterAndKeepsItsHistory) {
    ListenPrinterInfo::Options options;
    options.usb = bus;
    options.start = false;
    options.cupsTimeoutMs = 1000;
    // The recorder is tied to the fixture's discovery object, so it is dropped before that object
    // is replaced by one with a time-out of 1000 ms.
    recorder.reset();
    discovery = std::make_unique<ListenPrinterInfo>(options);
    recorder = std::make_unique<DiscoveryRecorder>(*discovery);
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Office"), socketUri(), kSupported));
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Lab"), socketUri(), kSupported));
    discovery->checkPrinter();
    ASSERT_EQ(recorder->added().size(), 2);
    const auto office = context(QStringLiteral("Office"));
    ASSERT_TRUE(office);
    // This record marks the context. Had a pass dropped the printer and registered it afresh, the
    // name would be back but the record would be lost.
    office->addStatusRecord({QDateTime::currentDateTime(), {QStringLiteral("10000")}, QStringLiteral("ok")});

    ASSERT_TRUE(cups->pause()) << cups->lastError().toStdString();
    QElapsedTimer clock;
    // From here to resume() only checks that do not leave the test are used, so a failed one
    // cannot leave the shared scheduler stopped.
    clock.start();
    discovery->checkPrinter();
    discovery->checkPrinter();
    // The limit is far above the two time-outs of 1000 ms, which leaves room for a slow machine
    // while still catching a pass that waits without end.
    EXPECT_LT(clock.elapsed(), 20000) << "a pass waited past its time-out";
    ASSERT_TRUE(cups->resume());
    discovery->checkPrinter();

    EXPECT_TRUE(recorder->removed().isEmpty());
    EXPECT_EQ(recorder->added().size(), 2);
    // Compares the pointers: it has to be the same object, not a new one with equal values.
    EXPECT_EQ(context(QStringLiteral("Office")), office);
    EXPECT_EQ(office->getStatusRecords().size(), 1);

    // A pass that got the list still sees a queue go.
    ASSERT_TRUE(cups->removeQueue(QStringLiteral("Lab")));
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{QStringLiteral("Lab")});
}

TEST_F(DiscoveryTest, AQueueWithInstancesIsOnePrinter) {
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Office"), socketUri(), kSupported));
    // CUPS's destination list gives an instance an entry of its own under the same queue name.
    // Counted as a queue, it would bring up Office twice in one pass.
    ASSERT_TRUE(cups->addInstance(QStringLiteral("Office"), QStringLiteral("twice")));
    // The pass reads the scheduler's queue list, where an lpoptions instance is no queue of its own.
    discovery->checkPrinter();
    discovery->checkPrinter();
    EXPECT_EQ(recorder->added(), QStringList{QStringLiteral("Office")});
    EXPECT_TRUE(recorder->removed().isEmpty());
}

TEST_F(DiscoveryTest, ThePassReadsTheQueuesAsTheDestinationListGivesThem) {
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Office"), socketUri(), kSupported));
    ASSERT_TRUE(
        cups->addQueue(QStringLiteral("Other"), QStringLiteral("ipp://192.0.2.12/ipp/print"), kUnsupported));
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Lab"), QStringLiteral("socket://192.0.2.13"), kSupported));
    // Both ways of reading the queues must agree, so that a pass judges a queue by the same values
    // as code that uses the full destination list.
    const CupsDestinations pass = CupsDestinations::fetch();
    const CupsDestinations list = CupsDestinations::fetchList();
    // A kept connection answers the same, request after request.
    CupsConnection kept;
    // Repeating the request shows that an answer leaves the kept connection fit for the next one
    // and that nothing of an earlier answer is carried over.
    for (int i = 0; i < 3; ++i) {
        const CupsDestinations again = CupsDestinations::fetch(kept);
        EXPECT_EQ(again.names(), pass.names());
        for (const QString& name : pass.names()) {
            EXPECT_EQ(again.info(name), pass.info(name)) << name.toStdString();
        }
    }
    QStringList passNames = pass.names();
    QStringList listNames = list.names();
    // The two sources may list the queues in different orders; only the set of names has to agree.
    passNames.sort();
    listNames.sort();
    EXPECT_EQ(passNames,
              (QStringList{QStringLiteral("Lab"), QStringLiteral("Office"), QStringLiteral("Other")}));
    EXPECT_EQ(passNames, listNames);
    for (const QString& name : passNames) {
        EXPECT_EQ(pass.info(name), list.info(name)) << name.toStdString();
        // The exact count catches a value that both sources lack or both add, which comparing them
        // with each other would not show.
        EXPECT_EQ(pass.info(name).size(), 3);
    }
    // CUPS does not tell queue names apart by case, so the lookup may not either. An unknown name
    // gives an empty result.
    EXPECT_EQ(pass.info(QStringLiteral("office")), pass.info(QStringLiteral("Office")));
    EXPECT_TRUE(pass.info(QStringLiteral("gone")).isEmpty());
    EXPECT_EQ(getCupsPrinterOption(QStringLiteral("Lab")), QStringLiteral("socket://192.0.2.13"));
    EXPECT_EQ(getCupsPrinterInfo(QStringLiteral("Office")).value(QStringLiteral("printer-make-and-model")),
              kSupported);
}

TEST_F(DiscoveryTest, AQueueThatMovesKeepsItsEntryUntilItLeavesTheNetwork) {
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Office"), socketUri(), kSupported));
    discovery->checkPrinter();
    const auto office = context(QStringLiteral("Office"));
    ASSERT_TRUE(office);
    // Plants a wrong value, so that the pass has to put the USB flag right along with the new
    // address.
    office->setIsUSB(true);

    ASSERT_TRUE(cups->setUri(QStringLiteral("Office"), QStringLiteral("socket://192.0.2.44:9100")));
    discovery->checkPrinter();
    // The pointer taken before the move shows the new address, so the context was updated in
    // place. With nothing added or removed, the move is silent for listeners.
    EXPECT_EQ(office->getIp(), QStringLiteral("192.0.2.44"));
    EXPECT_FALSE(office->getIsUSB());
    EXPECT_EQ(recorder->added().size(), 1);
    EXPECT_TRUE(recorder->removed().isEmpty());

    // The queue still exists in CUPS, but an ipp URI gives the agent no address to reach it by, so
    // for discovery it has gone.
    ASSERT_TRUE(cups->setUri(QStringLiteral("Office"), QStringLiteral("ipp://192.0.2.12/ipp/print")));
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{QStringLiteral("Office")});
}

TEST_F(DiscoveryTest, AnEntryNamedByAnotherQueuesAddressIsRemovedOnceAndAQueueNamedByItsOwnAddressStays) {
    // An entry left under a printer's address, as older agents named them.
    const QString stale = QString::fromStdString(*address);
    // Name and address are the same text here and no queue bears that name, while Office, added
    // next, reaches the same address.
    PrinterContextManager::getInstance()->addPrinterContext(stale, stale, false, 0, 0);
    ASSERT_TRUE(cups->addQueue(QStringLiteral("Office"), socketUri(), kSupported));
    ASSERT_TRUE(
        cups->addQueue(QStringLiteral("192.0.2.45"), QStringLiteral("socket://192.0.2.45:9100"), kSupported));
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{stale});
    discovery->checkPrinter();
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{stale});
    QStringList added = recorder->added();
    added.sort();
    EXPECT_EQ(added, (QStringList{QStringLiteral("192.0.2.45"), QStringLiteral("Office")}));
}

// A queue named by its printer's address keeps its one entry while another queue reaches the same
// printer, in whichever order the scheduler lists them.
TEST_F(DiscoveryTest, AQueueNamedByItsAddressKeepsItsEntryBesideAnotherQueueOfThatPrinter) {
    for (const char* other : {"Lab", "zz-Lab"}) {
        SCOPED_TRACE(other);
        ASSERT_TRUE(cups->addQueue(QStringLiteral("192.0.2.46"), QStringLiteral("socket://192.0.2.46:9100"),
                                   kSupported));
        ASSERT_TRUE(cups->addQueue(QString::fromLatin1(other), QStringLiteral("socket://192.0.2.46:9100"),
                                   kSupported));
        // An entry dropped in one pass and registered again in the next would show up as a second
        // announcement or a removal, so several passes are needed.
        for (int pass = 0; pass < 4; ++pass) {
            discovery->checkPrinter();
        }
        QStringList added = recorder->added();
        added.sort();
        // The expected list is already in sorted order for both names, since digits sort before
        // letters.
        EXPECT_EQ(added, (QStringList{QStringLiteral("192.0.2.46"), QString::fromLatin1(other)}));
        EXPECT_TRUE(recorder->removed().isEmpty());
        cups->removeAllQueues();
        // This pass makes discovery forget the round's queues. It announces their removal, so the
        // recorder is cleared after it and not before; otherwise the second round would find
        // removals.
        discovery->checkPrinter();
        recorder->clear();
    }
}

TEST_F(DiscoveryTest, AUsbPrinterIsRegisteredAndInitialisedThroughTheUsbStandIn) {
    // Set before the pass, because a new USB printer is initialised over its link during the pass
    // that finds it.
    useUsbStandIn(*address);
    bus->plug(usbPrinter(0x0503, 1, "SIM-USB-1"));
    discovery->checkPrinter();
    discovery->checkPrinter();
    const QString key = QStringLiteral("3c1a:0503:SIM-USB-1");
    ASSERT_EQ(recorder->addedUsb().size(), 1);
    // The product text "OZMIRA TX4460dn" is announced without the maker's word, together with the
    // registry key.
    EXPECT_EQ(recorder->addedUsb().first(), qMakePair(QStringLiteral("TX4460dn"), key));
    const auto usb = context(key);
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->getFoundOnUsb(), 1);
    EXPECT_TRUE(usb->getIsUSB());
    // For a USB printer the address field holds the product text, since there is no network
    // address.
    EXPECT_EQ(usb->getIp(), QStringLiteral("TX4460dn"));
    EXPECT_EQ(usb->getUsbClassId(), 255);
    EXPECT_EQ(usb->getUsbSubClassId(), 1);
    EXPECT_EQ(usb->getInterfaceCount(), 2);
    EXPECT_TRUE(usb->getSupportToner());
    // The bus record holds no MAC, so this value can only come from the simulator's answer and
    // shows that the initialisation reached it.
    EXPECT_EQ(usb->getMac(), QStringLiteral("02:00:00:00:00:01")) << printer->standardError();
    EXPECT_TRUE(usb->getDeviceId().contains(QLatin1String("MDL:")));

    bus->unplugAll();
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{key});
}

// A printer on USB is reached on USB, whatever its product text: one that reads as another printer's
// address never takes that printer's device id and MAC for its own.
TEST_F(DiscoveryTest, AUsbPrinterWhoseProductIsAnAddressIsReachedOverUsbOnly) {
    // A second simulator stands at the address that the product text will name. It answers calls,
    // so a wrong call would succeed and be recorded rather than fail unnoticed.
    SimulatorProcess decoy(freeLoopbackAddress());
    ASSERT_TRUE(decoy.running());
    useUsbStandIn(*address);
    bus->plug(usbPrinter(0x0503, 1, "SIM-USB-2", "OZMIRA " + decoy.address()));
    discovery->checkPrinter();
    const auto usb = context(QStringLiteral("3c1a:0503:SIM-USB-2"));
    ASSERT_TRUE(usb);
    // With the maker's word dropped, the address field now reads exactly like the decoy's address.
    // Code that chose the way to the printer by this field would go over the network.
    EXPECT_EQ(usb->getIp(), QString::fromStdString(decoy.address()));
    EXPECT_TRUE(usb->getDeviceId().contains(QLatin1String("MDL:"))) << printer->standardError();
    EXPECT_TRUE(decoy.calls().empty()) << "the agent called the printer at the product's address";

    // The status poll opens its own way to the printer, so it is checked separately from the
    // initialisation.
    QStringList codes;
    ListenPrinterStatus poller;
    QObject::connect(&poller, &ListenPrinterStatus::printerStatusChanged,
                     [&](const QString&, const QStringList& list) { codes = list; });
    poller.updatePrinterStatus(QStringLiteral("3c1a:0503:SIM-USB-2"));
    // Reached over USB (no link failure, 30004): that printer's model is not the product text.
    EXPECT_EQ(codes, QStringList{QStringLiteral("30005")});
    EXPECT_TRUE(decoy.calls().empty()) << "the poll called the printer at the product's address";
}

// Another printer put in on the same port between two passes is a new printer: the first goes, the
// second is announced with its own serial and product.
TEST_F(DiscoveryTest, APrinterSwappedOnTheSamePortIsAnnounced) {
    useUsbStandIn(*address);
    bus->plug(usbPrinter(0x0503, 1, "FIRST-1"));
    discovery->checkPrinter();
    // Unplugging and plugging both happen between passes, so no pass sees the port empty. A list
    // that knew devices by port alone would take the second printer for the first.
    bus->unplugAll();
    bus->plug(usbPrinter(0x0503, 1, "SECOND-2", "OZMIRA TX4470dn"));
    discovery->checkPrinter();
    EXPECT_EQ(recorder->removed(), QStringList{QStringLiteral("3c1a:0503:FIRST-1")});
    // TX4470dn is not among the test models, but its ids 3c1a:0503 are: a USB printer is
    // recognised by its ids and not by its product text.
    ASSERT_EQ(recorder->addedUsb().size(), 2);
    EXPECT_EQ(recorder->addedUsb().last(),
              qMakePair(QStringLiteral("TX4470dn"), QStringLiteral("3c1a:0503:SECOND-2")));
}

TEST_F(DiscoveryTest, AUsbPrinterThatDoesNotAnswerIsStillAnnounced) {
    // No simulator is started at this address, so the initialisation fails. The printer is
    // registered and announced all the same, with "unneed" as its MAC and no device id.
    useUsbStandIn(freeLoopbackAddress());
    bus->plug(usbPrinter(0x0501, 1, "QUIET-1", "OZMIRA TX8150dn"));
    discovery->checkPrinter();
    const auto usb = context(QStringLiteral("3c1a:0501:QUIET-1"));
    ASSERT_TRUE(usb);
    EXPECT_EQ(recorder->addedUsb().size(), 1);
    EXPECT_EQ(usb->getMac(), QStringLiteral("unneed"));
    EXPECT_TRUE(usb->getDeviceId().isEmpty());
    EXPECT_EQ(usb->getInterfaceCount(), 1) << "a model whose RPC interface is its first";
}

// A stop while a new USB printer's initialisation waits on a printer that answers slowly: the
// pass initialises no further printer and, ended early, takes no printer for missing.
TEST_F(DiscoveryTest, AStopLeavesTheUsbPrintersNotYetInitialised) {
    TemporaryFolder folder;
    SimulatorProcess slow(freeLoopbackAddress(),
                          {"--scenario", writeStallingLoginScenario(folder.path(), 2)});
    ASSERT_TRUE(slow.running());
    useUsbStandIn(slow.address());
    // This entry is not on the bus, so a pass that ran to its end would report it as removed. That
    // makes it the test for a pass cut short.
    PrinterContextManager::getInstance()->addPrinterContext(QStringLiteral("TX4460dn"),
                                                            QStringLiteral("3c1a:0503:GONE"), true, 255, 1);
    for (uint8_t port = 1; port <= 3; ++port) {
        bus->plug(usbPrinter(0x0503, port, "SLOW-" + std::to_string(port)));
    }
    ListenPrinterInfo::Options options;
    options.usb = bus;
    // With an hour between passes, what is recorded comes from the first pass alone.
    options.intervalMs = 3600 * 1000;
    options.start = false;
    auto running = std::make_unique<ListenPrinterInfo>(options);
    DiscoveryRecorder announced(*running);
    // The thread is started by hand only now, so that the recorder is connected before the first
    // announcement.
    running->checkPrinterThread();
    QElapsedTimer clock;
    clock.start();
    // Waits until the first printer holds up a login, so that the stop below falls into the
    // initialisation and not before it. The limit keeps a printer that is never called from
    // hanging the test.
    while (stallsBegun(slow) == 0 && clock.elapsed() < 30000) {
        QThread::msleep(10);
    }
    running.reset();
    // Three slow printers are plugged in, and a pass that carried on would stall at each. One
    // stall means that the second printer was not tried after the stop.
    EXPECT_EQ(stallsBegun(slow), 1);
    // Either 0 or 1 is right, depending on whether the printer under way is still announced after
    // the stop.
    EXPECT_LE(announced.addedUsb().size(), 1);
    EXPECT_TRUE(announced.removed().isEmpty());
}

TEST_F(DiscoveryTest, AUsbRecordWithoutInterfacesIsLeftOut) {
    useUsbStandIn(freeLoopbackAddress());
    FakeUsbBus::Device device = usbPrinter(0x0503, 1, "NOCONFIG");
    // Its configuration cannot be read, so there is no interface to open a link on. Such a device
    // is neither announced nor registered.
    device.configFails = true;
    bus->plug(device);
    discovery->checkPrinter();
    EXPECT_TRUE(recorder->addedUsb().isEmpty());
    EXPECT_TRUE(PrinterContextManager::getInstance()->getPrinterContexts().isEmpty());
}

TEST_F(DiscoveryTest, AQueueReachingAUsbPrinterBySerialHidesOnlyThatPrinter) {
    useUsbStandIn(freeLoopbackAddress());
    // The host in this URI is the serial number of the first USB printer, which marks that printer
    // as already served by a queue.
    ASSERT_TRUE(
        cups->addQueue(QStringLiteral("Direct"), QStringLiteral("socket://SERIAL-7:9100"), kSupported));
    bus->plug(usbPrinter(0x0503, 1, "SERIAL-7"));
    // This printer's empty serial number leaves its key ending in a colon. An empty text compared
    // carelessly with the queues' hosts could match and hide the printer.
    bus->plug(usbPrinter(0x0503, 2, ""));
    discovery->checkPrinter();
    ASSERT_EQ(recorder->addedUsb().size(), 1);
    EXPECT_EQ(recorder->addedUsb().first().second, QStringLiteral("3c1a:0503:"))
        << "a printer without a serial number is never taken as queued";
    // The queue itself is not announced as a network printer either: its host is a serial number
    // and no IPv4 address.
    EXPECT_TRUE(recorder->added().isEmpty());
}

// A network queue named like a USB printer's key ("vid:pid:serial") holds that registry entry,
// whether it comes before the printer or after: the printer is not announced again at every pass.
TEST_F(DiscoveryTest, AQueueNamedLikeAUsbPrintersKeyKeepsTheName) {
    useUsbStandIn(*address);
    const QString key = QStringLiteral("3c1a:0503:TWIN-1");
    ASSERT_TRUE(cups->addQueue(key, socketUri(), kSupported)) << cups->lastError().toStdString();
    bus->plug(usbPrinter(0x0503, 1, "TWIN-1"));
    for (int pass = 0; pass < 3; ++pass) {
        discovery->checkPrinter();
    }
    EXPECT_EQ(recorder->added(), QStringList{key});
    EXPECT_TRUE(recorder->addedUsb().isEmpty());
    EXPECT_TRUE(recorder->removed().isEmpty());
    ASSERT_TRUE(context(key));
    // The entry holds the queue's network address and not the product text, so the USB printer
    // with the same key did not overwrite it.
    EXPECT_EQ(context(key)->getIp(), QString::fromStdString(*address));
    EXPECT_EQ(context(key)->getFoundOnUsb(), 0);

    // The printer first, the queue after.
    const QString later = QStringLiteral("3c1a:0503:TWIN-2");
    bus->plug(usbPrinter(0x0503, 2, "TWIN-2"));
    // This pass registers the USB printer under the key while no queue has that name yet, which
    // gives the single USB announcement expected below.
    discovery->checkPrinter();
    ASSERT_TRUE(cups->addQueue(later, socketUri(), kSupported)) << cups->lastError().toStdString();
    for (int pass = 0; pass < 3; ++pass) {
        discovery->checkPrinter();
    }
    ASSERT_EQ(recorder->addedUsb().size(), 1);
    EXPECT_EQ(recorder->addedUsb().first().second, later);
    // The second queue takes over the existing entry silently: nothing is added or removed, but
    // the address changes from the product text to the queue's. The list still holds only the
    // first queue.
    EXPECT_EQ(recorder->added(), QStringList{key});
    EXPECT_TRUE(recorder->removed().isEmpty());
    EXPECT_EQ(context(later)->getIp(), QString::fromStdString(*address));
}

TEST_F(DiscoveryTest, TheModelFilterIsCaseSensitive) {
    EXPECT_FALSE(isSupportedModel(kUnsupported));
    // Text after the listed name does no harm, as the name only has to occur in the model text.
    EXPECT_TRUE(isSupportedModel(QStringLiteral("Ozmira TX4460dn PS")));
    EXPECT_FALSE(isSupportedModel(QStringLiteral("ozmira tx4460dn")));
}

// A bus that counts the scans, one per discovery pass, and notes the thread they run on.
class ScanCountingBus : public FakeUsbBus {
public:
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list) override {
        // The thread id is stored before the count goes up. A test that has seen the count change
        // can therefore rely on the id being set.
        thread = currentThreadId();
        ++scans;
        return FakeUsbBus::getDeviceList(context, list);
    }
    // Written on the discovery thread and read on the test's thread while that one runs, hence
    // atomic.
    std::atomic<int> scans{0};
    std::atomic<pid_t> thread{0};
};

TEST_F(DiscoveryTest, ThePauseSleepsThroughAndAStopEndsItAtOnce) {
    auto counting = std::make_shared<ScanCountingBus>();
    ListenPrinterInfo::Options options;
    options.usb = counting;
    options.intervalMs = 3600 * 1000;
    // The start option is left at its default here, and the object starts its thread by itself:
    // the scan awaited below comes without a call from the test.
    auto running = std::make_unique<ListenPrinterInfo>(options);
    QElapsedTimer clock;
    clock.start();
    while (counting->scans == 0 && clock.elapsed() < 30000) {
        QThread::msleep(10);
    }
    ASSERT_EQ(counting->scans, 1);
    // Let the pass finish, then watch the pause.
    QThread::msleep(200);
    const long before = voluntaryContextSwitches(counting->thread);
    // A negative count would mean that the thread has ended, and then the comparison below would
    // say nothing about the pause.
    ASSERT_GE(before, 0);
    QThread::msleep(500);
    // One switch is allowed for the thread just settling into its sleep. A pause made of short
    // naps, say 50 ms each, would add about ten in these 500 ms.
    EXPECT_LE(voluntaryContextSwitches(counting->thread) - before, 1) << "the pause woke up without a stop";

    clock.restart();
    running.reset();
    // The limit is generous for a slow machine, yet far below the hour that the pause would
    // otherwise last.
    EXPECT_LT(clock.elapsed(), 10000) << "the stop waited for the pause";
    // The stop must end the pause without setting off another pass.
    EXPECT_EQ(counting->scans, 1);
}

TEST(DeviceUriTest, TheAddressOfAQueue) {
    // A port is cut off, and a host that starts with the maker's name and an underscore gives the
    // part after it, so OZMIRA_SER1 becomes SER1. The ipp URI gives just "ipp", which is no IPv4
    // address, and the usb URI keeps everything after the two slashes, its query included.
    const std::pair<const char*, const char*> cases[] = {
        {"socket://192.0.2.10:9100", "192.0.2.10"},
        {"qmv2://192.0.2.11", "192.0.2.11"},
        {"ipp://192.0.2.12/ipp/print", "ipp"},
        {"qmv2://OZMIRA_SER1", "SER1"},
        {"usb://Ozmira/TX?serial=1", "Ozmira/TX?serial=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListenPrinterInfo::addressOfDeviceUri(QString::fromLatin1(c.first)),
                  QString::fromLatin1(c.second));
    }
}

} // namespace
