// The login context's connectors as the configuration tool asks for them, its guarded values,
// and the process-wide accessor that the application provides.

#include "ClientTestSupport.h"
#include "FakeUsbBus.h"
#include "SimulatorProcess.h"
#include "StandInUsbConnectors.h"

#include "Connector.h"
#include "ConnectorRegistry.h"
#include "LoginContext.h"
#include "SharedSettings.h"
#include "UsbIds.h"
#include "UserClient.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Fields other than host and mode stay empty or zero. The USB tests pass an empty host with
// kUsbMode and supply the device later through setUsbDevice.
QSharedPointer<LoginContext> networkContext(const QString& host, int mode = LoginContext::kNetworkMode) {
    return QSharedPointer<LoginContext>::create(QString(), QString(), QString(), host, QString(), 0, 0, mode);
}

// A printer of the maker as the USB scan reports it.
UsbDeviceInfo scannedPrinter(uint16_t productId, const std::string& serial, bool withInterfaces = true) {
    auto bus = std::make_shared<FakeUsbBus>();
    FakeUsbBus::Device printer = makerPrinter(productId, {5}, serial);
    // The interfaces go before the printer is plugged in, so the scan itself meets a device that
    // has none.
    if (!withInterfaces) {
        printer.interfaces.clear();
    }
    bus->plug(printer);
    const QList<UsbDeviceInfo> found = scanUsbDevices(makerIds(), bus);
    // The result of this scan over an empty bus is dropped. The list found was filled before it,
    // so the record returned is still the printer's.
    scanUsbDevices(makerIds(), std::make_shared<FakeUsbBus>());
    // QList::value gives a default-made record when the scan found nothing, where indexing an
    // empty list would be invalid.
    return found.value(0);
}

// Each look-up makes its own ConnectorRegistry, so it relies on registry objects sharing their
// entries.
bool registered(const QString& key) {
    return static_cast<bool>(ConnectorRegistry().getConnector(key));
}

TEST(LoginContextTest, StartsAsTheApplicationMakesIt) {
    LoginContext context(QStringLiteral("secadm"), QStringLiteral("second"), QStringLiteral("t"),
                         QStringLiteral("h"), QStringLiteral("ignored"), 7, 8, LoginContext::kNetworkMode);
    EXPECT_EQ(context.userName(), QStringLiteral("secadm"));
    EXPECT_EQ(context.secondText(), QStringLiteral("second"));
    EXPECT_EQ(context.token(), QStringLiteral("t"));
    EXPECT_EQ(context.host(), QStringLiteral("h"));
    // The bare number pins the value behind kNetworkMode, which a comparison with the constant
    // itself would not do.
    EXPECT_EQ(context.connectMode(), 2);
    EXPECT_TRUE(context.firmwareModuleVersion.isEmpty());
    EXPECT_TRUE(context.serverVersion().isEmpty());
    EXPECT_FALSE(context.isCompatibilityMode());
    EXPECT_FALSE(context.isRawPortOpen());
    EXPECT_TRUE(context.connectorKeys().isEmpty());
    // The class name comes from the meta-object, so this holds only while LoginContext declares
    // Q_OBJECT; without it the base class's name would come back.
    EXPECT_EQ(context.metaObject()->className(), QByteArray("LoginContext"));
}

TEST(LoginContextTest, NetworkAndLocalModesMakeOneSecuredTcpConnector) {
    const QString keyText = SharedSettings::instance().builtInKeyText();
    for (int mode : {LoginContext::kNetworkMode, LoginContext::kLocalMode}) {
        SCOPED_TRACE(mode);
        const auto context = networkContext(QStringLiteral("127.0.0.11"), mode);
        const std::shared_ptr<Connector> connector = context->createConnector();
        ASSERT_TRUE(connector);
        EXPECT_EQ(connector->type(), QStringLiteral("socket"));
        // One connector is recorded under two keys: the plain address and port, then the same text
        // with a bar and the built-in key text added.
        const QStringList keys = {QStringLiteral("127.0.0.11:9202"),
                                  QStringLiteral("127.0.0.11:9202|") + keyText};
        EXPECT_EQ(context->connectorKeys(), keys);

        // A repeated call must hand back the same object, not an equal one, and must not record
        // its keys twice.
        EXPECT_EQ(context->createConnector(), connector);
        EXPECT_EQ(context->connectorKeys(), keys);

        context->clearConnectors();
        EXPECT_TRUE(context->connectorKeys().isEmpty());
        EXPECT_FALSE(registered(keys[0]));
        EXPECT_FALSE(registered(keys[1]));
        // The local pointer still holds the old connector, so its memory cannot be reused and a
        // differing pointer really means a new object.
        EXPECT_NE(context->createConnector(), connector);
        context->clearConnectors();
    }
}

TEST(LoginContextTest, UsbConnectorTalksOnTheInterfaceItsModelUses) {
    struct Case {
        QString pid;
        QString classAndSubclass;
    };
    // The maker's two special models talk RPC on their first interface, the others on their last.
    const Case cases[] = {{UsbIds::kFirstInterfaceProductA, QStringLiteral("7:1")},
                          {UsbIds::kFirstInterfaceProductB, QStringLiteral("7:1")},
                          {QStringLiteral("0503"), QStringLiteral("255:0")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid.toStdString());
        const auto context = networkContext(QString(), LoginContext::kUsbMode);
        // The product id is hexadecimal text, so it is parsed in base 16: "0503" becomes 0x0503,
        // which is 1283 in decimal.
        context->setUsbDevice(scannedPrinter(static_cast<uint16_t>(c.pid.toUInt(nullptr, 16)), "SN1"));
        const std::shared_ptr<Connector> connector = context->createConnector();
        ASSERT_TRUE(connector);
        EXPECT_EQ(connector->type(), QStringLiteral("usb"));
        // Nothing separates the serial from the interface class. For product 0503 the serial SN1
        // and 255:0 run together, giving 3C1A:0503:SN1255:0.
        const QString plain = UsbIds::kVendorId.toUpper() + QLatin1Char(':') + c.pid.toUpper() +
                              QStringLiteral(":SN1") + c.classAndSubclass;
        EXPECT_EQ(
            context->connectorKeys(),
            QStringList({plain, plain + QLatin1Char('|') + SharedSettings::instance().builtInKeyText()}));
    }
}

TEST(LoginContextTest, UsbConnectorFactoryStandsInForLibusbUntilItIsRemoved) {
    const std::string address = freeLoopbackAddress({9202, 9201});
    const int rawPort = freeLoopbackPort();
    const std::string key =
        hexStringToBytes(SharedSettings::instance().builtInKeyText()).toHex().toStdString();
    SimulatorProcess printer(address, {"--builtin-key", key, "--raw-port", std::to_string(rawPort)});
    ASSERT_TRUE(printer.running());

    const auto context = networkContext(QString(), LoginContext::kUsbMode);
    context->setUsbDevice(scannedPrinter(0x0503, "SN4"));
    QStringList keys;
    {
        StandInUsbConnectors standIn(printer.address(), rawPort);
        const std::shared_ptr<Connector> connector = context->createConnector();
        ASSERT_TRUE(connector);
        EXPECT_EQ(connector->type(), QStringLiteral("usb"));
        // The factory is asked for the interface the model talks on, and its key is recorded.
        ASSERT_EQ(standIn.channels().size(), 1u);
        EXPECT_EQ(standIn.channels()[0].interfaceClass, 255);
        keys = context->connectorKeys();
        ASSERT_EQ(keys.size(), 2);
        EXPECT_EQ(keys[0], QStringLiteral("3C1A:0503:SN4255:0"));

        // The call goes over the in-band stream to the printer.
        UserClient user(connector);
        qv::rpc::model::LoginArgs args;
        args.__set_account("root");
        args.__set_password("0");
        qv::rpc::model::LoginResponse response;
        // The zero result alone could come from elsewhere; the single login call recorded by the
        // simulator shows that the request arrived there.
        EXPECT_EQ(user.login(args, response), 0);
        EXPECT_EQ(printer.calls("login").size(), 1u);

        // The count of made connectors tells reuse from making: it stays at 1 while the context
        // keeps its connector and reaches 2 only after clearing.
        EXPECT_EQ(context->createConnector(), connector);
        EXPECT_EQ(standIn.made(), 1);
        context->clearConnectors();
        EXPECT_NE(context->createConnector(), connector);
        EXPECT_EQ(standIn.made(), 2);
        context->clearConnectors();
    }
    // Without the factory the same record gives a libusb connector again, under the same key.
    ASSERT_TRUE(context->createConnector());
    EXPECT_EQ(context->connectorKeys(), keys);
    context->clearConnectors();
}

TEST(LoginContextTest, SwitchingToUsbKeepsTheTcpKeysAndAddsItsOwn) {
    const auto context = networkContext(QStringLiteral("127.0.0.12"));
    ASSERT_TRUE(context->createConnector());
    // The mode changes without clearing first, so the two TCP keys stay at indexes 0 and 1 and the
    // USB pair follows from index 2.
    context->setConnectMode(LoginContext::kUsbMode);
    context->setUsbDevice(scannedPrinter(0x0503, "SN2"));
    ASSERT_TRUE(context->createConnector());
    const QStringList keys = context->connectorKeys();
    ASSERT_EQ(keys.size(), 4);
    EXPECT_EQ(keys[0], QStringLiteral("127.0.0.12:9202"));
    EXPECT_TRUE(keys[2].startsWith(UsbIds::kVendorId.toUpper()));
}

TEST(LoginContextTest, UsbRecordWithoutAUsableInterfaceGivesNoConnector) {
    // Two ways to have no usable interface: a record that was never filled in, and a scanned
    // printer whose interface list is empty.
    const UsbDeviceInfo records[] = {UsbDeviceInfo(), scannedPrinter(0x0503, "SN3", false)};
    for (const UsbDeviceInfo& record : records) {
        SCOPED_TRACE(record.driverType());
        const auto context = networkContext(QString(), LoginContext::kUsbMode);
        context->setUsbDevice(record);
        EXPECT_FALSE(context->createConnector());
        EXPECT_TRUE(context->connectorKeys().isEmpty());
    }
}

TEST(LoginContextTest, DestructorRemovesItsConnectors) {
    // Declared outside the block because the keys are needed after the context, whose only owner
    // is the pointer inside, has been destroyed.
    QStringList keys;
    {
        const auto context = networkContext(QStringLiteral("127.0.0.13"));
        context->createConnector();
        keys = context->connectorKeys();
        // Without this check an empty list would let the loop below pass having tested nothing.
        ASSERT_EQ(keys.size(), 2);
    }
    for (const QString& key : keys) {
        EXPECT_FALSE(registered(key));
    }
}

TEST(LoginContextTest, TokenIsReadWhileTheGuiThreadWritesIt) {
    const auto context = networkContext(QStringLiteral("127.0.0.14"));
    // Atomic because both threads use it; a plain bool would be a data race and the worker might
    // never see the change.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done) {
            const QString token = context->token();
            // Empty is allowed since the worker may read before the first token is set. Any other
            // text without the prefix would mean a torn read.
            EXPECT_TRUE(token.isEmpty() || token.startsWith(QStringLiteral("token-")));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        context->setToken(QStringLiteral("token-%1").arg(i));
    }
    done = true;
    worker.join();
    EXPECT_EQ(context->token(), QStringLiteral("token-1999"));
}

TEST(LoginContextTest, ConnectorsAreMadeAndClearedFromSeveralThreads) {
    const auto context = networkContext(QStringLiteral("127.0.0.15"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while threads run. The
        // context may go by reference, as the threads are joined before it goes away.
        threads.emplace_back([&context, i] {
            for (int round = 0; round < 100; ++round) {
                // The index shifts the rounds that clear: thread 0 clears at 0, 3, 6, thread 1 at
                // 2, 5, 8, and thread 2 at 1, 4, 7, so clearing overlaps with making.
                if ((round + i) % 3 == 0) {
                    context->clearConnectors();
                } else {
                    // Must hold even when another thread clears at the same moment, since the
                    // returned shared pointer owns the connector by itself.
                    EXPECT_TRUE(context->createConnector());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The last thread to finish may have made a connector, so one more clear is needed before the
    // key can be expected gone.
    context->clearConnectors();
    EXPECT_FALSE(registered(QStringLiteral("127.0.0.15:9202")));
}

TEST(LoginContextTest, ProcessAccessorGivesWhatTheApplicationProvides) {
    // The provider is process-wide, so the test first sets a known empty state rather than
    // counting on what ran before.
    setLoginContextProvider(nullptr);
    EXPECT_FALSE(processLoginContext());
    const auto context = networkContext(QStringLiteral("127.0.0.16"));
    // The lambda holds its own copy of the shared pointer, so the context lives as long as the
    // provider does. Resetting the provider afterwards keeps it from reaching later tests.
    setLoginContextProvider([context] { return context; });
    EXPECT_EQ(processLoginContext(), context);
    setLoginContextProvider(nullptr);
    EXPECT_FALSE(processLoginContext());
}

} // namespace
