// The USB printer lock between programs, on a free loopback port of the test's own.

#include "ClientTestSupport.h"

#include "UsbPrinterLock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Counts the failure reports instead of showing a message box.
class QuietLock : public UsbPrinterLock {
public:
    int reports = 0;

protected:
    void reportListenFailure() override { ++reports; }
};

// The lock is a TCP server on a loopback port, so holding it means listening there. One
// application object serves the whole suite, while each test gets a new fixture and with it a
// newly chosen port.
class UsbPrinterLockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does; locals would be gone when this function returns.
        static int argc = 1;
        static char name[] = "UsbPrinterLockTest";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { application_.reset(); }

    std::unique_ptr<QuietLock> lockOn(quint16 port) {
        auto lock = std::make_unique<QuietLock>();
        lock->setPort(port);
        return lock;
    }

    static std::unique_ptr<QCoreApplication> application_;
    const quint16 port_ = static_cast<quint16>(freeLoopbackPort());
};

std::unique_ptr<QCoreApplication> UsbPrinterLockTest::application_;

TEST_F(UsbPrinterLockTest, FirstTakerHoldsItAndASecondIsRefused) {
    LogCapture log;
    const auto first = lockOn(port_);
    const auto second = lockOn(port_);
    // lock() returns 0 when it takes the port, 1 when something already answers there and -1 when
    // it can neither connect nor listen.
    EXPECT_EQ(first->lock(), 0);
    EXPECT_TRUE(first->isListening());
    EXPECT_EQ(second->lock(), 1);
    EXPECT_EQ(log.count({"connected to server"}), 1);
    // The holder asking again meets its own server.
    EXPECT_EQ(first->lock(), 1);

    first->unlock();
    EXPECT_FALSE(first->isListening());
    EXPECT_EQ(second->lock(), 0);
}

TEST_F(UsbPrinterLockTest, LockIsFreeAgainOnceItsHolderIsGone) {
    auto holder = lockOn(port_);
    ASSERT_EQ(holder->lock(), 0);
    // The holder is destroyed without unlock(), and that alone must free the port.
    holder.reset();
    EXPECT_EQ(lockOn(port_)->lock(), 0);
}

TEST_F(UsbPrinterLockTest, AnyProgramListeningOnThePortHoldsIt) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port_));
    // A successful connection is enough to be refused; the lock does not ask who is listening.
    EXPECT_EQ(lockOn(port_)->lock(), 1);
}

TEST_F(UsbPrinterLockTest, UnlockWithoutALockDoesNothing) {
    const auto lock = lockOn(port_);
    lock->unlock();
    EXPECT_FALSE(lock->isListening());
    EXPECT_EQ(lock->lock(), 0);
}

TEST_F(UsbPrinterLockTest, PortThatCanNeitherBeReachedNorTakenIsReported) {
    // A socket bound to the port but not listening: connections are refused, listening fails.
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port_);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);

    LogCapture log;
    const auto lock = lockOn(port_);
    EXPECT_EQ(lock->lock(), -1);
    EXPECT_EQ(lock->reports, 1);
    EXPECT_EQ(log.count({"start listen failed 1, "}), 1);
    EXPECT_FALSE(lock->isListening());
    EXPECT_EQ(lock->lock(), -1);
    // The second failed attempt must not leave another server object behind, so repeated tries do
    // not pile up children.
    EXPECT_EQ(lock->findChildren<QTcpServer*>().size(), 1);
    lock->unlock();
    // No event loop runs here, so the server has to be gone when unlock() returns, not deleted
    // later.
    EXPECT_TRUE(lock->findChildren<QTcpServer*>().isEmpty());
    ::close(squatter);
    // The same object can take the port once it is free, even after two failures.
    EXPECT_EQ(lock->lock(), 0);
}

} // namespace
