/*
 * Drives the printer clients against a simulator process on a loopback address and checks their
 * return codes, their outputs and the connectors left in the context. Clients built on one
 * PrinterContext share its links, and the token from a login is handed on to the device, security
 * and print calls. Tests that need a failing link use an address of their own, so the simulator
 * shared by the fixture stays usable. The key and text tests at the end need no simulator at all.
 */
#include "PrinterClients.h"
#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "Connector.h"
#include "SharedSettings.h"
#include "SimulatorProcess.h"
#include "Utils.h"

#include <Sm4Cipher.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <memory>

namespace {

// Handed to the simulator at its start and expected back from the key exchange. Its 32 hex digits
// make the 16 bytes that getKeyLength reports.
constexpr const char* kPrintKeyHex = "00112233445566778899aabbccddeeff";

// The two closing zeros are the USB class and subclass, which a network address can do without; a
// USB identifier with the same zeros gets no connector.
QSharedPointer<PrinterContext> networkContext(const std::string& address) {
    return QSharedPointer<PrinterContext>::create(QString::fromStdString(address), QStringLiteral("queue"),
                                                  false, QString(), true, true, 0, 0);
}

// The result is longer than a 16-byte key put in: the case below that cuts the wrapped key to 20
// bytes relies on that, or the cut would change nothing.
QByteArray encrypt(const QByteArray& key, const QByteArray& plain) {
    const Sm4Cipher cipher(reinterpret_cast<const unsigned char*>(key.constData()));
    int64_t length = 0;
    // Called without an output buffer, the cipher only reports the length; the second call then
    // fills a buffer of exactly that size.
    cipher.encrypt(reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(), nullptr, &length);
    QByteArray out(static_cast<int>(length), '\0');
    cipher.encrypt(reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                   reinterpret_cast<unsigned char*>(out.data()), &length);
    return out;
}

// The settings hold the key as hex text. sm4DecryptBase64 unwraps with this key, so a test value
// must be wrapped under it to be accepted.
QByteArray builtInKey() {
    return hexStringToBytes(SharedSettings::instance().builtInKeyText());
}

// One simulator process serves the whole suite, so whatever a test changes in it is seen by the
// next one. Faults therefore go into a separate process.
class PrinterClientsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        address = new std::string(freeLoopbackAddress());
        printer = new SimulatorProcess(*address, {"--print-key", kPrintKeyHex});
    }
    static void TearDownTestSuite() {
        delete printer;
        delete address;
    }
    // A fatal failure here makes GoogleTest skip the test body, so a simulator that did not start
    // is reported as such and not as a row of failed calls.
    void SetUp() override { ASSERT_TRUE(printer->running()); }

    // Pointers, so that the process starts with the suite and not during static initialisation of
    // the test program.
    static std::string* address;
    static SimulatorProcess* printer;
};

std::string* PrinterClientsTest::address = nullptr;
SimulatorProcess* PrinterClientsTest::printer = nullptr;

// Follows one session in the order the calls depend on each other: login gives the token, the
// token gives the print key, the key builds the print client, and requestPrint gives the job id
// for the data.
TEST_F(PrinterClientsTest, ASessionReadsIdentityInformationStatusAndThePrintKey) {
    const auto context = networkContext(*address);
    PrinterUserClient user(context);
    ASSERT_EQ(user.login(QStringLiteral("defaultUser"), QString(), QString(), 1), 0);
    const QString token = user.getToken();
    ASSERT_FALSE(token.isEmpty());

    PrinterDeviceClient device(context);
    QString deviceId;
    EXPECT_EQ(device.getDeviceId(token, deviceId, 1), 0);
    EXPECT_TRUE(deviceId.contains(QLatin1String("MDL:")));
    QString toner;
    ASSERT_EQ(device.getTonerInfo(token, toner, 1), 0);
    const QJsonObject tonerObject = QJsonDocument::fromJson(toner.toUtf8()).object();
    // QJsonObject returns its keys sorted, so the order in the answer does not matter, but an
    // extra or missing key fails.
    EXPECT_EQ(tonerObject.keys(), (QStringList{QStringLiteral("model"), QStringLiteral("tonerGroup")}));
    QString mac;
    ASSERT_EQ(device.getDeviceInfo(token, {QStringLiteral("mac")}, mac, 1), 0);
    EXPECT_TRUE(mac.contains(QLatin1String("02:00:00:00:00:01")));
    // Starts at a value no page count can have, so 1200 must have been written by the call.
    int pages = -5;
    EXPECT_EQ(device.getPageCount(token, pages, 1), 0);
    EXPECT_EQ(pages, 1200);
    EXPECT_EQ(device.getPrinterStatus(token, 1), 0);
    EXPECT_EQ(device.getPrinterStatusValue(), 0);

    PrinterSystemClient system(context);
    EXPECT_EQ(system.getVersion(1), 0);
    EXPECT_FALSE(system.getServerVersionText().isEmpty());
    EXPECT_FALSE(system.getApiVersion().isEmpty());

    // Capturing starts just before the key exchange, so the loop below looks at what that exchange
    // logged.
    LogCapture log;
    PrinterSecurityClient security(context);
    ASSERT_EQ(security.getPrivateChannelKey(token, 1), 0);
    EXPECT_EQ(security.getPrivateKey(), QByteArray::fromHex(kPrintKeyHex));
    EXPECT_EQ(security.getKeyLength(), 16);
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("checkValue")) ||
                     line.contains(QLatin1String("encryptions")))
            << "the security settings reached the log: " << line.toStdString();
    }
    // Given the version text 1.9.9 the call returns -1, although the same token and simulator have
    // just yielded the key.
    EXPECT_EQ(security.fetchPrintKey(token, QStringLiteral("1.9.9")), -1);

    // The print client takes the key as hex text, not as raw bytes.
    PrinterPrintClient print(context, toHexString(security.getPrivateKey()));
    ASSERT_EQ(print.requestPrint(token, 1), 0);
    EXPECT_FALSE(print.getJobId().isEmpty());
    EXPECT_EQ(print.submitJobData(token, print.getJobId(), 0, std::string("block"), 1), 0);
    // The five bytes of "block", sent from 0, move the offset to 5.
    EXPECT_EQ(print.getDataOffset(), 5);
    EXPECT_EQ(print.finishJobData(token, QStringLiteral("<job/>"), 1), 0);
    EXPECT_EQ(user.logout(), 0);
}

// Zero and negative attempt counts both give -1. The empty key list shows that no connector was
// even made, although the simulator is up and would answer.
TEST_F(PrinterClientsTest, NoAttemptsContactsNothing) {
    const auto context = networkContext(*address);
    PrinterUserClient user(context);
    PrinterDeviceClient device(context);
    QString text;
    EXPECT_EQ(user.login(QStringLiteral("defaultUser"), QString(), QString(), 0), -1);
    EXPECT_EQ(device.getPrinterStatus(QString(), -1), -1);
    EXPECT_EQ(device.getTonerInfo(QString(), text, 0), -1);
    EXPECT_TRUE(context->getConnectorKeys().isEmpty());
}

// With class and subclass 0 no USB connector can be made, so the result is -1, not the -2 of a
// busy link, however many attempts are allowed.
TEST_F(PrinterClientsTest, AUsbPrinterWithoutInterfaceClassFailsEveryCall) {
    const auto context = QSharedPointer<PrinterContext>::create(
        QStringLiteral("3c1a:0503:S1"), QStringLiteral("p"), false, QString(), true, true, 0, 0);
    PrinterUserClient user(context);
    PrinterDeviceClient device(context);
    QString text;
    EXPECT_EQ(user.login(QStringLiteral("defaultUser"), QString(), QString(), 2), -1);
    EXPECT_EQ(device.getPrinterStatus(QString(), 1), -1);
    EXPECT_EQ(device.getTonerInfo(QString(), text, 1), -1);
    EXPECT_TRUE(context->getConnectorKeys().isEmpty());
}

TEST_F(PrinterClientsTest, AFailedLinkDropsTheConnectorsAndTheNextTryBuildsNewOnes) {
    const std::string closed = freeLoopbackAddress();
    const auto unreachable = networkContext(closed);
    PrinterUserClient user(unreachable);
    EXPECT_EQ(user.login(QStringLiteral("defaultUser"), QString(), QString(), 3), -1);
    EXPECT_TRUE(unreachable->getConnectorKeys().isEmpty());

    // One close of the login: the first try fails, the second on new connectors goes through.
    const std::string address = freeLoopbackAddress();
    SimulatorProcess flaky(address, {"--fault", R"({"method":"login","action":"close","times":1})"});
    ASSERT_TRUE(flaky.running());
    const auto context = networkContext(address);
    PrinterUserClient second(context);
    EXPECT_EQ(second.login(QStringLiteral("defaultUser"), QString(), QString(), 3), 0);
    EXPECT_FALSE(second.getToken().isEmpty());
    // One closed login plus one answered makes two; the third attempt allowed is not used.
    EXPECT_EQ(flaky.calls("login").size(), 2U);
}

TEST_F(PrinterClientsTest, ABusyLinkGivesMinusTwoOrMinusOneAsEachCallSaysAndKeepsTheConnectors) {
    const auto context = networkContext(*address);
    const auto link = context->getManageConnector();
    // The test holds the link itself, so each call below waits in vain for it; a short timeout
    // keeps that wait brief.
    link->setUseLockTimeout(50);
    QString owner;
    ASSERT_EQ(link->acquire(owner), 0);
    const QStringList keys = context->getConnectorKeys();

    PrinterUserClient user(context);
    PrinterDeviceClient device(context);
    PrinterSystemClient system(context);
    QString text;
    EXPECT_EQ(user.login(QStringLiteral("defaultUser"), QString(), QString(), 1), -2);
    EXPECT_EQ(device.getPrinterStatus(QString(), 1), -2);
    EXPECT_EQ(device.getDeviceId(QString(), text, 1), -2);
    EXPECT_EQ(device.getTonerInfo(QString(), text, 1), -2);
    // These two calls report a busy link as -1, so their callers cannot tell it from a failure.
    EXPECT_EQ(device.getDeviceInfo(QString(), {QStringLiteral("mac")}, text, 1), -1);
    EXPECT_EQ(system.getVersion(1), -1);
    // Busy is not broken: the connectors stay registered, whereas a failed link drops them.
    EXPECT_EQ(context->getConnectorKeys(), keys);
    link->release(owner, true);
}

TEST(PrinterSecurityKeyTest, TheWrappedKeyMustBeWholeBlocksAndMatchItsCheckValue) {
    const QByteArray printKey = QByteArray::fromHex(kPrintKeyHex);
    const QByteArray wrapped = encrypt(builtInKey(), printKey);
    // The check value is eight zero bytes encrypted under the print key; the other one differs
    // only in its plaintext.
    const QByteArray check = encrypt(printKey, QByteArray(8, '\0'));
    const QByteArray otherCheck = encrypt(printKey, QByteArray(8, '\1'));

    struct Case {
        const char* what;
        QByteArray wrapped;
        QByteArray check;
        int expected;
    };
    // Doubling the check value still passes, so what follows its first block is not held against
    // it. The eight-byte key is properly wrapped and fails only for its length.
    const Case cases[] = {
        {"a good key", wrapped.toBase64(), check.toBase64(), 0},
        {"a check value with more than one block", wrapped.toBase64(), (check + check).toBase64(), 0},
        {"a check value of another plaintext", wrapped.toBase64(), otherCheck.toBase64(), -1},
        {"a check value shorter than a block", wrapped.toBase64(), check.left(8).toBase64(), -1},
        {"a wrapped key that is not whole blocks", wrapped.left(20).toBase64(), check.toBase64(), -1},
        {"a wrapped key under another key", encrypt(printKey, printKey).toBase64(), check.toBase64(), -1},
        {"a wrapped key shorter than a key", encrypt(builtInKey(), printKey.left(8)).toBase64(),
         check.toBase64(), -1},
        {"no Base64", "!!!!", check.toBase64(), -1},
        {"nothing", "", "", -1},
    };
    for (const Case& c : cases) {
        // A new client for each case, so a key kept from an earlier good case cannot hide a
        // failure.
        PrinterSecurityClient security(
            QSharedPointer<PrinterContext>::create(QString(), QString(), false, QString(), true, true, 7, 1));
        EXPECT_EQ(security.sm4DecryptBase64(QString::fromLatin1(c.wrapped), QString::fromLatin1(c.check)),
                  c.expected)
            << c.what;
        // A refused key leaves nothing behind: the key is empty and its length 0.
        EXPECT_EQ(security.getPrivateKey(), c.expected == 0 ? printKey : QByteArray()) << c.what;
        EXPECT_EQ(security.getKeyLength(), c.expected == 0 ? 16 : 0) << c.what;
    }
}

TEST(PrinterDeviceTextTest, PageCountAndOldServerVersionNeedNoPrinter) {
    EXPECT_EQ(PrinterDeviceClient::parsePageCount(QStringLiteral("{}")), 0);
    EXPECT_EQ(PrinterDeviceClient::parsePageCount(QStringLiteral("{\"pageCount\":42}")), 42);
    // A number in quotes is not converted and counts as 0, like a missing field; only text that is
    // not JSON gives -1.
    EXPECT_EQ(PrinterDeviceClient::parsePageCount(QStringLiteral("{\"pageCount\":\"42\"}")), 0);
    EXPECT_EQ(PrinterDeviceClient::parsePageCount(QStringLiteral("not json")), -1);

    const auto nowhere = networkContext(freeLoopbackAddress());
    PrinterSystemClient system(nowhere);
    // Succeeds with no attempts allowed: for 1.2.8 the answer 2.0.0 is settled without asking the
    // printer, as the empty key list confirms.
    EXPECT_EQ(system.getServerVersion(QStringLiteral("1.2.8"), 0), 0);
    EXPECT_EQ(system.getServerVersionText(), QStringLiteral("2.0.0"));
    EXPECT_TRUE(nowhere->getConnectorKeys().isEmpty());
}

} // namespace
