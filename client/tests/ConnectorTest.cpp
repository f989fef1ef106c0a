// The connectors' use lock and link state, and the SM4 connector's framing, over real loopback
// sockets and a USB device that is always there.

#include "ClientTestSupport.h"
#include "FakeUsbDevice.h"

#include "Connector.h"
#include "ConnectorRegistry.h"
#include "SafeConnector.h"
#include "SharedSettings.h"
#include "Utils.h"

#include "TNonblockingSecurityTransport.h"
#include "TSecurityTransport.h"

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TSecurityTransport;

std::shared_ptr<Connector> usbConnector(const std::shared_ptr<FakeUsbDevice>& device) {
    return std::make_shared<UsbConnector>(device);
}

TEST(ConnectorTest, TcpOpensANewConnectionForEveryCallAndClosesItAtRelease) {
    LoopbackListener printer;
    SocketConnector connector(QStringLiteral("127.0.0.1"), printer.port());

    QString first;
    ASSERT_EQ(connector.acquire(first), 0);
    EXPECT_EQ(first.size(), 38);
    EXPECT_TRUE(first.startsWith(QLatin1Char('{')));
    ASSERT_TRUE(printer.accept());
    EXPECT_TRUE(connector.isOpen());
    EXPECT_TRUE(connector.release(first, false));
    EXPECT_FALSE(connector.isOpen());
    EXPECT_TRUE(printer.peerClosed());

    QString second;
    ASSERT_EQ(connector.acquire(second), 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(printer.accept());
    EXPECT_TRUE(connector.release(second, true));
    EXPECT_TRUE(printer.peerClosed());

    // Nothing recorded any more: any id is accepted.
    EXPECT_TRUE(connector.release(QStringLiteral("{someone else}"), false));
}

TEST(ConnectorTest, UsbLinkStaysOpenUntilItsOpenerReleasesItWithForce) {
    const auto device = std::make_shared<FakeUsbDevice>();
    const auto connector = usbConnector(device);
    connector->setUseLockTimeout(50);

    QString opener;
    ASSERT_EQ(connector->acquire(opener), 0);
    EXPECT_FALSE(opener.isEmpty());
    EXPECT_TRUE(connector->release(opener, false));
    EXPECT_TRUE(connector->isOpen());

    QString later;
    ASSERT_EQ(connector->acquire(later), 0);
    EXPECT_TRUE(later.isEmpty());
    EXPECT_FALSE(connector->release(later, true));
    EXPECT_TRUE(connector->isOpen());
    EXPECT_FALSE(connector->isOwner(later));
    EXPECT_TRUE(connector->isOwner(opener));

    // The refused release still gave the use lock back.
    ASSERT_EQ(connector->acquire(later), 0);
    EXPECT_TRUE(connector->release(opener, true));
    EXPECT_FALSE(connector->isOpen());
    EXPECT_EQ(device->openings, 1);
    EXPECT_EQ(device->closings, 1);
}

TEST(ConnectorTest, UsbLinkNotKeptOpenClosesAtEveryRelease) {
    const auto device = std::make_shared<FakeUsbDevice>();
    const auto connector = usbConnector(device);
    EXPECT_TRUE(connector->keepOpen());
    connector->setKeepOpen(false);
    for (int call = 0; call < 2; ++call) {
        QString owner;
        ASSERT_EQ(connector->acquire(owner), 0);
        EXPECT_FALSE(owner.isEmpty());
        EXPECT_TRUE(connector->release(owner, false));
        EXPECT_FALSE(connector->isOpen());
    }
    EXPECT_EQ(device->openings, 2);
    EXPECT_EQ(device->closings, 2);
}

TEST(ConnectorTest, UsbLinkClosedUnderneathIsOpenedAgainWithANewOwner) {
    const auto device = std::make_shared<FakeUsbDevice>();
    const auto connector = usbConnector(device);
    connector->setUseLockTimeout(50);

    QString opener;
    ASSERT_EQ(connector->acquire(opener), 0);
    ASSERT_TRUE(connector->release(opener, false));
    // A failed RPC call closes its transports.
    connector->transport()->close();

    QString next;
    EXPECT_EQ(connector->acquire(next), 0);
    EXPECT_FALSE(next.isEmpty());
    EXPECT_NE(next, opener);
    EXPECT_EQ(device->openings, 2);
    EXPECT_TRUE(connector->release(next, false));

    // The same when the failed call's forced release comes with an empty id.
    QString none;
    ASSERT_EQ(connector->acquire(none), 0);
    connector->transport()->close();
    EXPECT_TRUE(connector->release(none, true));
    EXPECT_FALSE(connector->isOpen());
    EXPECT_TRUE(connector->isOwner(QString()));
}

TEST(ConnectorTest, LinkThatDoesNotOpenGivesMinusOneAndIsTriedAgain) {
    LogCapture log;
    SocketConnector connector(QStringLiteral("127.0.0.1"), freeLoopbackPort());
    connector.setUseLockTimeout(50);
    QString owner;
    EXPECT_EQ(connector.acquire(owner), -1);
    EXPECT_TRUE(owner.isEmpty());
    EXPECT_FALSE(connector.isOpen());
    EXPECT_EQ(log.count({"open"}), 1);
    // The use lock is free again: the next try fails to open, not to wait.
    EXPECT_EQ(connector.acquire(owner), -1);
    EXPECT_EQ(log.count({"open"}), 2);
}

TEST(ConnectorTest, SecondCallerGetsMinusTwoWhileTheLinkIsInUse) {
    const auto connector = usbConnector(std::make_shared<FakeUsbDevice>());
    connector->setUseLockTimeout(100);
    QString holder;
    ASSERT_EQ(connector->acquire(holder), 0);

    std::atomic<int> waited{1};
    std::thread second([&] {
        QString owner = QStringLiteral("unchanged");
        waited = connector->acquire(owner);
        EXPECT_EQ(owner, QStringLiteral("unchanged"));
    });
    second.join();
    EXPECT_EQ(waited, -2);

    // The use lock may be given back by another thread than the one that took it.
    std::thread releaser([&] { EXPECT_TRUE(connector->release(holder, false)); });
    releaser.join();
    std::thread third([&] {
        QString owner;
        waited = connector->acquire(owner);
        connector->release(owner, false);
    });
    third.join();
    EXPECT_EQ(waited, 0);
}

TEST(ConnectorTest, SecondCallerWaitsForTheFirstToRelease) {
    LoopbackListener printer;
    const auto connector = std::make_shared<SocketConnector>(QStringLiteral("127.0.0.1"), printer.port());
    QString holder;
    ASSERT_EQ(connector->acquire(holder), 0);
    std::atomic<bool> started{false};
    std::atomic<int> result{1};
    std::thread second([&] {
        started = true;
        QString owner;
        result = connector->acquire(owner);
        connector->release(owner, false);
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    connector->release(holder, false);
    second.join();
    EXPECT_EQ(result, 0);
}

TEST(ConnectorTest, DestroyingAConnectorClosesItsOpenLink) {
    const auto device = std::make_shared<FakeUsbDevice>();
    {
        const auto connector = usbConnector(device);
        QString owner;
        ASSERT_EQ(connector->acquire(owner), 0);
        connector->release(owner, false);
        EXPECT_EQ(device->closings, 0);
    }
    EXPECT_EQ(device->closings, 1);
}

TEST(ConnectorTest, TypesNameTheLinkUnderEverySecuredLayer) {
    const QString key = SharedSettings::instance().builtInKeyText();
    const auto socket = std::make_shared<SocketConnector>(QStringLiteral("127.0.0.1"), 9202);
    const auto usb = usbConnector(std::make_shared<FakeUsbDevice>());
    EXPECT_EQ(socket->type(), QStringLiteral("socket"));
    EXPECT_EQ(usb->type(), QStringLiteral("usb"));
    EXPECT_TRUE(socket->isShared());
    EXPECT_FALSE(usb->isShared());

    const auto overSocket = std::make_shared<SafeConnector>(socket, key);
    const auto overUsb = std::make_shared<SafeConnector>(usb, key);
    const auto overSafe = std::make_shared<SafeConnector>(overUsb, key);
    EXPECT_EQ(overSocket->type(), QStringLiteral("socket"));
    EXPECT_EQ(overUsb->type(), QStringLiteral("usb"));
    EXPECT_EQ(overSafe->type(), QStringLiteral("usb"));
    EXPECT_TRUE(overSocket->isShared());
    EXPECT_FALSE(overUsb->isShared());

    // The polled transport over USB, the blocking one over TCP.
    EXPECT_TRUE(std::dynamic_pointer_cast<TNonblockingSecurityTransport>(overUsb->transport()));
    EXPECT_TRUE(std::dynamic_pointer_cast<TSecurityTransport>(overSocket->transport()));
    EXPECT_FALSE(std::dynamic_pointer_cast<TNonblockingSecurityTransport>(overSocket->transport()));
}

TEST(ConnectorTest, SecuredLinkSendsFramesThatOpensslEncryptsAlike) {
    const QString keyText = SharedSettings::instance().builtInKeyText();
    ASSERT_EQ(keyText.size(), 47);
    LoopbackListener printer;
    SafeConnector connector(std::make_shared<SocketConnector>(QStringLiteral("127.0.0.1"), printer.port()),
                            keyText);
    QString owner;
    ASSERT_EQ(connector.acquire(owner), 0);
    ASSERT_TRUE(printer.accept());

    const std::string message = "UserService:login, a message of more than one block";
    connector.transport()->write(reinterpret_cast<const uint8_t*>(message.data()),
                                 static_cast<uint32_t>(message.size()));
    connector.transport()->flush();

    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-sm4-ecb"), QStringLiteral("-K"),
                   QString::fromLatin1(hexStringToBytes(keyText).toHex())});
    ASSERT_TRUE(openssl.waitForStarted());
    openssl.write(message.data(), static_cast<qint64>(message.size()));
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished());
    const QByteArray expected = openssl.readAllStandardOutput();
    ASSERT_EQ(expected.size(), 64);

    const std::string header = printer.read(4);
    ASSERT_EQ(header.size(), 4u);
    const uint32_t length = (static_cast<uint8_t>(header[0]) << 24) |
                            (static_cast<uint8_t>(header[1]) << 16) | (static_cast<uint8_t>(header[2]) << 8) |
                            static_cast<uint8_t>(header[3]);
    EXPECT_EQ(length, static_cast<uint32_t>(expected.size()));
    const std::string body = printer.read(length);
    EXPECT_EQ(QByteArray(body.data(), static_cast<int>(body.size())), expected);
    connector.release(owner, false);
}

TEST(ConnectorTest, KeyTextOfFewerThanSixteenBytesIsRefused) {
    const auto inner = usbConnector(std::make_shared<FakeUsbDevice>());
    EXPECT_THROW(SafeConnector(inner, QStringLiteral("3a 7e 01 c4 5e 92 e8 0f 66 d1 2c 9a b7 40 f5")),
                 std::invalid_argument);
    EXPECT_THROW(SafeConnector(inner, QString()), std::invalid_argument);

    ConnectorRegistry registry;
    const QString plain = registry.createSocketConnector(QStringLiteral("127.0.0.9"), 9202);
    EXPECT_TRUE(registry.createSafeConnector(plain, QStringLiteral("3a 7e 01")).isEmpty());
    EXPECT_FALSE(registry.getConnector(plain + QStringLiteral("|3a 7e 01")));
    registry.removeConnector(plain);
}

// A call that fails closes its USB link (a forced release); what the stack had read ahead on that
// link (here, one reply too many) must not answer a call on the link opened next.
TEST(ConnectorTest, ReopenedUsbLinkReadsOnlyTheNewLinksReply) {
    const QByteArray key = hexStringToBytes(SharedSettings::instance().builtInKeyText());
    const auto frame = [&key](const std::string& message) {
        auto wire = std::make_shared<TMemoryBuffer>();
        TSecurityTransport framing(wire, reinterpret_cast<const uint8_t*>(key.constData()),
                                   static_cast<uint32_t>(key.size()));
        framing.write(reinterpret_cast<const uint8_t*>(message.data()),
                      static_cast<uint32_t>(message.size()));
        framing.flush();
        return wire->getBufferAsString();
    };
    const auto readMessage = [](SafeConnector& connector, size_t size) {
        std::string message(size, '\0');
        connector.transport()->readAll(reinterpret_cast<uint8_t*>(&message[0]), static_cast<uint32_t>(size));
        return message;
    };
    for (const bool nonblocking : {true, false}) {
        SCOPED_TRACE(nonblocking ? "direct" : "threaded");
        const auto device = std::make_shared<FakeUsbDevice>(nonblocking);
        SafeConnector connector(usbConnector(device), SharedSettings::instance().builtInKeyText());
        QString owner;
        ASSERT_EQ(connector.acquire(owner), 0);
        device->reply(frame("first reply") + frame("one reply too many"));
        EXPECT_EQ(readMessage(connector, 11), "first reply");
        EXPECT_TRUE(connector.release(owner, true));
        ASSERT_EQ(device->closings, 1);
        device->forgetReplies();

        ASSERT_EQ(connector.acquire(owner), 0);
        device->reply(frame("fresh reply"));
        EXPECT_EQ(readMessage(connector, 11), "fresh reply");
        connector.release(owner, true);
    }
}

TEST(ConnectorTest, DestroyingAnOpenSecuredLinkClosesTheDeviceOnce) {
    const auto device = std::make_shared<FakeUsbDevice>();
    {
        const auto connector = std::make_shared<SafeConnector>(usbConnector(device),
                                                               SharedSettings::instance().builtInKeyText());
        QString owner;
        ASSERT_EQ(connector->acquire(owner), 0);
        connector->release(owner, false);
        EXPECT_EQ(device->openings, 1);
    }
    EXPECT_EQ(device->closings, 1);
}

} // namespace
