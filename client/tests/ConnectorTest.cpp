// The connectors' use lock and link state, and the SM4 connector's framing, over real loopback
// sockets and a USB device that is always there.

#include "ClientTestSupport.h"
#include "DeafPeer.h"
#include "EchoPrinter.h"
#include "FakeUsbDevice.h"
#include "ThreadFreezer.h"

#include "Connector.h"
#include "ConnectorRegistry.h"
#include "FactoryClient.h"
#include "SafeConnector.h"
#include "SharedSettings.h"
#include "Utils.h"

#include "NonblockingReadAll.h"
#include "TNonblockingSecurityTransport.h"
#include "TNonblockingUsbSocket.h"
#include "TSecurityTransport.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TTransportException;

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

// A kept link belongs to the call that uses it: a call that failed on it can always end it, also
// when an earlier call opened it, and the next call gets a fresh link.
TEST(ConnectorTest, UsbLinkKeptOpenBelongsToTheCallThatUsesIt) {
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
    EXPECT_FALSE(later.isEmpty());
    EXPECT_NE(later, opener);
    EXPECT_TRUE(connector->isOwner(later));
    EXPECT_FALSE(connector->isOwner(opener));
    // An earlier user's id no longer ends the link; the refused release still gave the use lock back.
    EXPECT_FALSE(connector->release(opener, true));
    EXPECT_TRUE(connector->isOpen());

    ASSERT_EQ(connector->acquire(later), 0);
    EXPECT_TRUE(connector->release(later, true));
    EXPECT_FALSE(connector->isOpen());
    EXPECT_EQ(device->openings, 1);
    EXPECT_EQ(device->closings, 1);

    QString next;
    ASSERT_EQ(connector->acquire(next), 0);
    EXPECT_EQ(device->openings, 2);
    EXPECT_TRUE(connector->release(next, true));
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

// Without a send time-out, a 16 MiB request to a printer that stopped reading waited for as long
// as the printer kept the connection (420 s and more).
TEST(ConnectorTest, CallToAPrinterThatStopsReadingFailsAtTheSendTimeout) {
    DeafPeer printer("127.0.0.1", 0);
    ASSERT_TRUE(printer.listening());
    const auto socket = std::make_shared<SocketConnector>(QStringLiteral("127.0.0.1"), printer.port());
    {
        // Every connection of the programs has the bound.
        QString owner;
        ASSERT_EQ(socket->acquire(owner), 0);
        const auto tcp = std::dynamic_pointer_cast<apache::thrift::transport::TSocket>(socket->transport());
        ASSERT_TRUE(tcp);
        timeval bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(getsockopt(tcp->getSocketFD(), SOL_SOCKET, SO_SNDTIMEO, &bound, &size), 0);
        EXPECT_EQ(bound.tv_sec * 1000 + bound.tv_usec / 1000, SocketConnector::kSendTimeoutMs);
        socket->release(owner, true);
    }
    socket->setSendTimeout(1000);
    const auto connector =
        std::make_shared<SafeConnector>(socket, SharedSettings::instance().builtInKeyText());

    // A deadline far beyond the send time-out: the send's own bound must end the call.
    auto call = std::async(std::launch::async, [connector] {
        qv::rpc::model::FactoryFunctionArgs args;
        args.__set_functionName("factoryUpload");
        args.__set_inputParamData(std::string(16 * 1024 * 1024, 'f'));
        qv::rpc::model::FactoryFunctionResponse response;
        return FactoryClient(connector, 120).factoryFunction(args, response);
    });
    const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Ends a call that is still blocked, so that the test fails instead of hanging.
    printer.hangUp();
    EXPECT_TRUE(ended) << "the call still waited after 20 s";
    EXPECT_EQ(call.get(), -1);
    EXPECT_FALSE(connector->isOpen());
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

struct Outcome {
    bool done = false;
    std::string answer;
    std::string error;
};

// The request and its answer on a link already taken; a plain link carries frames that the test
// makes itself (a 4-byte big-endian length, then the bytes).
std::string exchange(apache::thrift::transport::TTransport& transport, bool secured,
                     const std::string& request) {
    const auto size = static_cast<uint32_t>(request.size());
    const std::string sent = secured
                                 ? request
                                 : std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                               static_cast<char>(size >> 8), static_cast<char>(size)} +
                                       request;
    transport.write(reinterpret_cast<const uint8_t*>(sent.data()), static_cast<uint32_t>(sent.size()));
    transport.flush();
    std::string answer(sent.size(), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(&answer[0]);
    if (secured) {
        transport.readAll(bytes, static_cast<uint32_t>(answer.size()));
        return answer;
    }
    apache::thrift::transport::nonblockingReadAll(transport, bytes, static_cast<uint32_t>(answer.size()));
    // A frame of another length is no answer to this request: it shows whole.
    return answer.compare(0, 4, sent, 0, 4) == 0 ? answer.substr(4) : answer;
}

// One call as the client wrapper makes it. A failure closes the transports, as the RPC client
// does, and the wrapper then releases with force.
Outcome callThrough(Connector& connector, bool secured, const std::string& request) {
    QString owner;
    if (connector.acquire(owner) != 0) {
        return {false, {}, "not taken"};
    }
    try {
        Outcome outcome{true, exchange(*connector.transport(), secured, request), {}};
        connector.release(owner, false);
        return outcome;
    } catch (const TTransportException& e) {
        try {
            connector.transport()->close();
        } catch (const TTransportException&) {
            // Reported to the caller by the call's own failure.
        }
        connector.release(owner, true);
        return {false, {}, e.what()};
    }
}

// A USB link that a call broke must be whole again for the next call, and each call must read the
// answer to its own request, over every USB connector the programs call through: plain and SM4,
// with the socket's worker threads and without. The printer answers each request with the request
// itself. A failed call goes as in the client wrapper: the RPC client closes its transports, then
// the wrapper releases with force.
struct UsbLinkCase {
    bool secured;
    bool threaded;
};

std::string nameOf(const UsbLinkCase& c) {
    return std::string(c.secured ? "Sm4" : "Plain") + (c.threaded ? "Threaded" : "Direct");
}

void PrintTo(const UsbLinkCase& c, std::ostream* out) {
    *out << nameOf(c);
}

class UsbLinkRecovery : public ::testing::TestWithParam<UsbLinkCase> {
protected:
    // The socket's flush and write give up after this long without progress; the busy printer
    // takes nothing for 7/3 of it, past the give-up and the close that follows.
    static constexpr std::chrono::milliseconds kGiveUp{300};
    static constexpr std::chrono::milliseconds kBusy{kGiveUp * 7 / 3};

    void SetUp() override {
        printer = std::make_shared<EchoPrinter>(!GetParam().threaded);
        plain = std::make_shared<UsbConnector>(printer);
        connector = GetParam().secured
                        ? std::make_shared<SafeConnector>(plain, SharedSettings::instance().builtInKeyText())
                        : plain;
        const auto buffered = std::dynamic_pointer_cast<TBufferedTransport>(plain->transport());
        ASSERT_TRUE(buffered);
        socket = std::dynamic_pointer_cast<TNonblockingUsbSocket>(buffered->getUnderlyingTransport());
        ASSERT_TRUE(socket);
        socket->setTimeouts(UsbConnector::kSocketTimeoutMs, static_cast<int>(kGiveUp.count()), kGiveUp);
    }

    Outcome call(const std::string& request) { return callThrough(*connector, GetParam().secured, request); }

    // After the failed call: the link was ended, the next call works and reads its own answer, and
    // the printer got the requests of the calls that worked, whole, and nothing else.
    void expectRecovered(int closingsBefore, const std::vector<std::string>& answered) {
        EXPECT_GT(printer->closings, closingsBefore) << "the failed call left the device open";
        EXPECT_FALSE(connector->isOpen());
        const Outcome next = call("call 3");
        EXPECT_TRUE(next.done) << next.error;
        EXPECT_EQ(next.answer, "call 3");
        std::vector<std::string> expected = answered;
        expected.push_back("call 3");
        const std::vector<std::string> requests = printer->requests();
        EXPECT_EQ(requests.size(), expected.size()) << "a request the printer should not have had";
        EXPECT_TRUE(printer->unfinishedRequest().empty()) << "part of a failed request reached the printer";
    }

    std::shared_ptr<EchoPrinter> printer;
    std::shared_ptr<Connector> plain;
    std::shared_ptr<Connector> connector;
    std::shared_ptr<TNonblockingUsbSocket> socket;
};

INSTANTIATE_TEST_SUITE_P(Connectors, UsbLinkRecovery,
                         ::testing::Values(UsbLinkCase{false, false}, UsbLinkCase{false, true},
                                           UsbLinkCase{true, false}, UsbLinkCase{true, true}),
                         [](const auto& info) { return nameOf(info.param); });

TEST_P(UsbLinkRecovery, AfterAFailedDeviceWrite) {
    ASSERT_EQ(call("call 1").answer, "call 1");
    const int closings = printer->closings;
    printer->failingWrites = 1;
    const Outcome failed = call("call 2");
    EXPECT_FALSE(failed.done);
    expectRecovered(closings, {"call 1"});
}

// The opener's forced release closes the link itself, here with nothing closed before it (a call
// that failed outside the RPC client): the broken link's flush on the way down must not keep it open.
TEST_P(UsbLinkRecovery, ForcedReleaseOfTheOpenerEndsABrokenLink) {
    QString opener;
    ASSERT_EQ(connector->acquire(opener), 0);
    printer->failingWrites = 1;
    EXPECT_THROW(exchange(*connector->transport(), GetParam().secured, "call 1"), TTransportException);
    EXPECT_TRUE(connector->release(opener, true));
    expectRecovered(0, {});
}

TEST_P(UsbLinkRecovery, AfterThePrinterWasBusyPastTheGiveUp) {
    ASSERT_EQ(call("call 1").answer, "call 1");
    const int closings = printer->closings;
    printer->keepBusyFor(kBusy);
    const Outcome failed = call("call 2");
    EXPECT_FALSE(failed.done);
    EXPECT_EQ(failed.error, GetParam().threaded ? "flush timeout." : "write timeout.");
    // The user tries again once the printer is free; by then a request left in the link would
    // have gone out and been answered.
    while (printer->busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(kGiveUp);
    expectRecovered(closings, {"call 1"});
}

// The link is closed and a new one opened under a call that waits for the busy printer, while
// the call's thread is held in its wait as a loaded machine may hold it; the call must fail rather
// than go on over the new link.
TEST_P(UsbLinkRecovery, AfterACloseAndOpenOnAnotherThreadDuringItsRequest) {
    ThreadFreezer freezer;
    ASSERT_EQ(call("call 1").answer, "call 1");
    const int closings = printer->closings;
    printer->keepBusyFor(std::chrono::hours(1));
    Outcome failed;
    std::thread caller([&] { failed = call("call 2"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (printer->refusals == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into its wait
    const bool frozen = freezer.freeze(caller.native_handle());
    EXPECT_TRUE(frozen);
    freezer.closeAndOpen([&] { socket->close(); },
                         [&] {
                             printer->keepBusyFor(std::chrono::milliseconds(0));
                             socket->open();
                         });
    caller.join();
    EXPECT_FALSE(failed.done);
    EXPECT_EQ(failed.error, GetParam().threaded ? "Failed to flush usb device." : "Failed to write.");
    expectRecovered(closings, {"call 1"});
}

TEST_P(UsbLinkRecovery, WithALateReplyLeftInTheDevice) {
    // Every release ends this link; what the printer sends after a call has read its answer
    // stays in the device.
    connector->setKeepOpen(false);
    ASSERT_EQ(call("call 1").answer, "call 1");
    printer->sendUnasked(printer->requests().front());
    const int closings = printer->closings;
    ASSERT_EQ(closings, 1);
    expectRecovered(0, {"call 1"});
}

// The device-file connector, over a FIFO: what it writes comes back, as the printer's echo. A
// late reply left in the file must not answer the first call on the next link. (A FIFO cannot be
// synced, so that only the threaded mode can use it: the direct flush fails on it; the echo printer
// above stands in there.)
TEST(ConnectorTest, DeviceFileLinkReadsOnlyItsOwnAnswerAfterALateReply) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool secured : {false, true}) {
        SCOPED_TRACE(secured ? "SM4" : "plain");
        const std::string path = dir.filePath(QString::fromLatin1(secured ? "lp1" : "lp0")).toStdString();
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The printer's end keeps what is in the file while the connector's link closes and opens.
        const int printerEnd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(printerEnd, 0);
        const auto plain = std::make_shared<UsbConnector>(QString::fromStdString(path), false);
        const std::shared_ptr<Connector> connector =
            secured ? std::make_shared<SafeConnector>(plain, SharedSettings::instance().builtInKeyText())
                    : std::shared_ptr<Connector>(plain);
        connector->setKeepOpen(false);
        EXPECT_EQ(callThrough(*connector, secured, "call 1 asks").answer, "call 1 asks");
        const std::string late = std::string("\0\0\0\x10", 4) + "a late reply....";
        ASSERT_EQ(::write(printerEnd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
        const Outcome next = callThrough(*connector, secured, "call 2 asks");
        EXPECT_TRUE(next.done) << next.error;
        EXPECT_EQ(next.answer, "call 2 asks");
        ::close(printerEnd);
    }
}

} // namespace
