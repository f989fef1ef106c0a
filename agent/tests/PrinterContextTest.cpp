/*
 * Checks how printer contexts are kept by name, how long they and their connectors live, and which
 * kind of link an address leads to. A context makes its connectors when first asked and lists
 * their keys, under which the tests look them up through temporary ConnectorRegistry objects that
 * all see the same entries. The USB tests put a fake device behind the connector maker, so they
 * run without hardware.
 */
#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "Connector.h"
#include "ConnectorRegistry.h"
#include "FakeUsbDevice.h"
#include "PrinterContextManager.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The manager is a single instance shared by the whole test program. It is emptied on both sides
// of a test, so neither leftovers from before nor contexts added here reach another test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { registry()->clearPrinterContexts(); }
    void TearDown() override { registry()->clearPrinterContexts(); }
    static PrinterContextManager* registry() { return PrinterContextManager::getInstance(); }
};

// A lookup that misses does not give null. A caller recognises the default context by its empty
// address and name.
TEST_F(RegistryTest, UnknownOrRemovedNamesGiveTheSharedDefaultContext) {
    const auto fallback = registry()->getPrinterContext(QStringLiteral("never added"));
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->getIp().isEmpty());
    EXPECT_TRUE(fallback->isNameEmpty());
    EXPECT_EQ(fallback->getUsbClassId(), 7);
    EXPECT_EQ(fallback->getUsbSubClassId(), 1);

    registry()->addPrinterContext(QStringLiteral("192.0.2.10"), QStringLiteral("q1"), false, 0, 0);
    EXPECT_EQ(registry()->removePrinterContext(QStringLiteral("q1")), 1);
    // The very same object as before, so a change made to the default context would show for every
    // unknown name.
    EXPECT_EQ(registry()->getPrinterContext(QStringLiteral("q1")), fallback);
    // The result is the number removed: 1 the first time, 0 once the name is gone.
    EXPECT_EQ(registry()->removePrinterContext(QStringLiteral("q1")), 0);
    EXPECT_NE(registry()->getSettings(), nullptr);
}

TEST_F(RegistryTest, AddingANameAgainKeepsTheStoredContextAndStillLogs) {
    LogCapture log;
    const auto first =
        registry()->addPrinterContext(QStringLiteral("192.0.2.10"), QStringLiteral("q1"), false, 0, 0);
    const auto again =
        registry()->addPrinterContext(QStringLiteral("192.0.2.99"), QStringLiteral("q1"), true, 7, 1);
    // The second call hands back the stored context and drops its own address, USB flag and class.
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->getIp(), QStringLiteral("192.0.2.10"));
    EXPECT_FALSE(again->getIsUSB());
    EXPECT_EQ(log.count({"addPrinterContext", "q1"}), 2);
}

TEST_F(RegistryTest, HistoryKeepsTheNewestThirtyInArrivalOrder) {
    const auto context =
        registry()->addPrinterContext(QStringLiteral("192.0.2.10"), QStringLiteral("q1"), false, 0, 0);
    // Forty records go into a history of thirty: 0 to 9 fall out, so the first left is 10 and the
    // last is 39.
    for (int i = 0; i < 40; ++i) {
        context->addStatusRecord(
            {QDateTime::currentDateTime(), {QString::number(i)}, QStringLiteral("192.0.2.10")});
    }
    const auto records = context->getStatusRecords();
    ASSERT_EQ(records.size(), 30);
    EXPECT_EQ(records.first().codes, QStringList{QStringLiteral("10")});
    EXPECT_EQ(records.last().codes, QStringList{QStringLiteral("39")});
}

TEST_F(RegistryTest, ARemovedContextLivesWithItsLastHolderThenDropsItsConnectors) {
    // The pointer returned by addPrinterContext is dropped inside the lambda, so only the registry
    // and this map hold the context. Keeping it would stop the context from dying at the end of
    // the test.
    auto copy = [&] {
        registry()->addPrinterContext(QStringLiteral("192.0.2.10"), QStringLiteral("q1"), false, 0, 0);
        return registry()->getPrinterContexts();
    }();
    QSharedPointer<PrinterContext> held = copy.value(QStringLiteral("q1"));
    // Connectors are made on demand; without this call there would be no keys to follow.
    ASSERT_TRUE(held->getManageConnector());
    const QStringList keys = held->getConnectorKeys();
    // Takes away the registry's hold only. The map is a snapshot and keeps its entry, so two
    // holders remain: the map and held.
    registry()->removePrinterContext(QStringLiteral("q1"));
    EXPECT_TRUE(copy.contains(QStringLiteral("q1")));
    EXPECT_TRUE(ConnectorRegistry().getConnector(keys.last()));
    held.reset();
    EXPECT_TRUE(ConnectorRegistry().getConnector(keys.last())) << "the pass's copy still holds it";
    copy.clear();
    // With the last holder gone the context is destroyed and takes both its inner and its secured
    // connector out of the registry.
    EXPECT_FALSE(ConnectorRegistry().getConnector(keys.first()));
    EXPECT_FALSE(ConnectorRegistry().getConnector(keys.last()));
}

struct AddressCase {
    const char* ip;
    bool network;
};

class ConnectorAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ConnectorAddressTest, OnlyAnIpv4AddressGivesASocketLink) {
    // Class 7 and subclass 1 are given so that an address taken as USB can still get a connector;
    // with zeros it would get none.
    PrinterContext context(QString::fromLatin1(GetParam().ip), QStringLiteral("p"), false, QString(), true,
                           true, 7, 1);
    const auto connector = context.getManageConnector();
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->type(), GetParam().network ? Connector::socketType() : Connector::usbType());
}

INSTANTIATE_TEST_SUITE_P(Addresses, ConnectorAddressTest,
                         ::testing::Values(AddressCase{"192.168.1.254", true},
                                           AddressCase{"001.002.003.004", true},
                                           AddressCase{"192.168.1.255", false},
                                           AddressCase{"3c1a:0503:SER1", false}));

TEST(PrinterConnectorTest, TheSameConnectorUntilReleasedWithInnerThenSecuredKeys) {
    PrinterContext context(QStringLiteral("192.0.2.10"), QStringLiteral("q1"), false, QString(), true, true,
                           0, 0);
    const auto first = context.getManageConnector();
    const auto second = context.getManageConnector();
    EXPECT_EQ(first, second);
    const QStringList keys = context.getConnectorKeys();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys.at(0), QStringLiteral("192.0.2.10:9202"));
    // The secured connector's key is the inner key, a bar and a suffix, so it can be traced back
    // to the link it wraps.
    EXPECT_TRUE(keys.at(1).startsWith(keys.at(0) + QLatin1Char('|')));

    context.releaseConnectors();
    EXPECT_TRUE(context.getConnectorKeys().isEmpty());
    EXPECT_FALSE(ConnectorRegistry().getConnector(keys.at(1)));
    // The test still holds the first connector, so its memory cannot be reused and a different
    // pointer really means a new object.
    EXPECT_NE(context.getManageConnector(), first);

    // The key text may contain spaces. Print data uses port 9201, beside 9202 for management.
    const auto print =
        context.getPrintConnector(QStringLiteral("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"));
    ASSERT_TRUE(print);
    EXPECT_TRUE(context.getConnectorKeys().contains(QStringLiteral("192.0.2.10:9201")));
}

// Either number being zero is enough to refuse the link, for management and for printing alike.
TEST(PrinterConnectorTest, AUsbContextWithoutInterfaceClassGivesNoConnectorAndSaysWhy) {
    LogCapture log;
    PrinterContext noClass(QStringLiteral("3c1a:0503:S1"), QStringLiteral("p"), false, QString(), true, true,
                           0, 1);
    PrinterContext noSubclass(QStringLiteral("3c1a:0503:S1"), QStringLiteral("p"), false, QString(), true,
                              true, 7, 0);
    EXPECT_FALSE(noClass.getManageConnector());
    EXPECT_FALSE(noSubclass.getManageConnector());
    EXPECT_FALSE(noSubclass.getPrintConnector(QString()));
    // One line for each of the two contexts refused; the print call logs under its own name.
    EXPECT_EQ(log.count({"getManageConnector", "linux usb connector must has classid"}), 2);
    EXPECT_EQ(log.count({"getPrintConnector", "linux usb connector must has classid"}), 1);
    EXPECT_TRUE(noClass.getConnectorKeys().isEmpty());
}

// What the USB link of a context is made from.
struct UsbRequest {
    QString vid, pid, serial;
    bool nonblocking = false;
    // Counts the links made during one test, which tells a reused link from a new one.
    int made = 0;
};

class UsbLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The maker is static and captures this fixture, so TearDown must replace it before the
        // fixture is destroyed, or a later USB link would call into a dead object.
        PrinterContext::setUsbConnectorMaker([this](const QString& vid, const QString& pid,
                                                    const QString& serial, uint16_t, uint16_t,
                                                    bool nonblocking) {
            // The new value is built in full before it is assigned, so the old count is still
            // there to be raised by one.
            request = {vid, pid, serial, nonblocking, request.made + 1};
            return std::make_shared<UsbConnector>(std::make_shared<FakeUsbDevice>());
        });
    }
    void TearDown() override { useLibusb(); }

    UsbRequest request;
};

TEST_F(UsbLinkTest, BlockingModelsOpenTheirManagementLinkBlockingAndPrintLinksAlwaysBlock) {
    PrinterContext blocking(QStringLiteral("3c1a:0501:A1"), QStringLiteral("p"), false, QString(), true, true,
                            7, 1);
    // The model must be set before the first connector is requested, because the blocking mode is
    // passed when the link is made.
    blocking.setModel(QStringLiteral("Ozmira TX8150dn"));
    ASSERT_TRUE(blocking.getManageConnector());
    EXPECT_FALSE(request.nonblocking);

    PrinterContext other(QStringLiteral("3c1a:0503:B1"), QStringLiteral("p"), false, QString(), true, true, 7,
                         1);
    other.setModel(QStringLiteral("Ozmira TX4460dn"));
    ASSERT_TRUE(other.getManageConnector());
    EXPECT_TRUE(request.nonblocking);

    PrinterContext printing(QStringLiteral("3c1a:0503:C1"), QStringLiteral("p"), false, QString(), true, true,
                            7, 1);
    ASSERT_TRUE(printing.getPrintConnector(QString()));
    // The link before this one left the flag true, so false here proves that the maker was called
    // again for the print link.
    EXPECT_FALSE(request.nonblocking);
}

TEST_F(UsbLinkTest, APrinterFoundOnTheBusIsAddressedByItsNameWithTheWholeSerial) {
    // For a printer found on the bus the first text is its model and the second, the name, carries
    // the USB identifier.
    PrinterContext context(QStringLiteral("TX4460dn"), QStringLiteral("3c1a:0503:SN:01:02"), false, QString(),
                           true, true, 255, 1);
    context.setFoundOnUsb(1);
    ASSERT_TRUE(context.getManageConnector());
    EXPECT_EQ(request.vid, QStringLiteral("3c1a"));
    EXPECT_EQ(request.pid, QStringLiteral("0503"));
    // Only the first two colons separate; those inside the serial belong to it.
    EXPECT_EQ(request.serial, QStringLiteral("SN:01:02"));
    const int made = request.made;
    ASSERT_TRUE(context.getManageConnector());
    EXPECT_EQ(request.made, made) << "the registered link is reused";
    context.releaseConnectors();
}

// Text without a colon is not refused: abcdef comes back whole as vendor and as serial, with its
// first four characters, abcd, as product. An empty serial after the second colon stays empty.
TEST(UsbIdentifierTest, SplitsIntoVendorProductAndWholeSerial) {
    struct Case {
        const char* text;
        const char* vid;
        const char* pid;
        const char* serial;
    };
    const Case cases[] = {
        {"3c1a:0503:ABC123", "3c1a", "0503", "ABC123"},
        {"3c1a:0503:", "3c1a", "0503", ""},
        {"3c1a:0503:A:B", "3c1a", "0503", "A:B"},
        {"abcdef", "abcdef", "abcd", "abcdef"},
    };
    for (const Case& c : cases) {
        const UsbIdentifier parts = splitUsbIdentifier(QString::fromLatin1(c.text));
        EXPECT_EQ(parts.vid, QString::fromLatin1(c.vid)) << c.text;
        EXPECT_EQ(parts.pid, QString::fromLatin1(c.pid)) << c.text;
        EXPECT_EQ(parts.serial, QString::fromLatin1(c.serial)) << c.text;
    }
}

} // namespace
