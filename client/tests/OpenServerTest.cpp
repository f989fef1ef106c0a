// The connection test thread against printer-sim and against an address where nothing listens.

#include "ClientTestSupport.h"

#include "Connector.h"
#include "LoginContext.h"
#include "OpenServer.h"
#include "SharedSettings.h"
#include "Utils.h"

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

namespace {

// Runs the OpenServer thread against a simulated printer and against situations with no usable
// link, and checks which signal came and what the login context still holds. Each test gets a new
// network-mode LoginContext, handed out through the global provider. A test therefore steers a run
// by changing the host, mode or USB device on context_ before runTest(), whose result pairs the
// finished count with the jobFailed count: (1, 0) is a success, (0, 1) a failure.
class OpenServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so both must outlive it; locals of
        // this function would not.
        static int argc = 1;
        static char name[] = "OpenServerTest";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            application_ = std::make_unique<QCoreApplication>(argc, argv);
        }
    }
    static void TearDownTestSuite() { application_.reset(); }

    void SetUp() override {
        context_ = QSharedPointer<LoginContext>::create(QString(), QString(), QString(), QString(), QString(),
                                                        0, 0, LoginContext::kNetworkMode);
        // The lambda holds its own reference, so the context lives as long as the provider is
        // installed.
        const QSharedPointer<LoginContext> shared = context_;
        setLoginContextProvider([shared] { return shared; });
    }
    void TearDown() override { setLoginContextProvider(nullptr); }

    // Runs one test to its end; returns how often each signal came.
    std::pair<int, int> runTest() {
        OpenServer test;
        QSignalSpy finished(&test, &OpenServer::finished);
        QSignalSpy failed(&test, &OpenServer::jobFailed);
        test.start();
        EXPECT_TRUE(test.wait(15000));
        return {finished.count(), failed.count()};
    }

    std::unique_ptr<SimulatorProcess> startPrinter() {
        const std::string address = freeLoopbackAddress({9202, 9201});
        // Converting to bytes and back drops the spaces of the key text: "00 11" becomes "0011".
        const std::string key =
            hexStringToBytes(SharedSettings::instance().builtInKeyText()).toHex().toStdString();
        auto printer = std::make_unique<SimulatorProcess>(
            address,
            std::vector<std::string>{"--builtin-key", key, "--raw-port", std::to_string(freeLoopbackPort())});
        context_->setHost(QString::fromStdString(address));
        return printer;
    }

    static std::unique_ptr<QCoreApplication> application_;
    QSharedPointer<LoginContext> context_;
};

std::unique_ptr<QCoreApplication> OpenServerTest::application_;

TEST_F(OpenServerTest, FinishesWhenThePrinterAnswersAndClosesTheLinkAgain) {
    const auto printer = startPrinter();
    ASSERT_TRUE(printer->running());
    EXPECT_EQ(runTest(), std::make_pair(1, 0));
    // A successful run closes its link but leaves its connectors registered under their keys.
    EXPECT_EQ(context_->connectorKeys().size(), 2);
    EXPECT_FALSE(context_->createConnector()->isOpen());
    context_->clearConnectors();
}

TEST_F(OpenServerTest, FailsAndClearsTheConnectorsWhereNothingListens) {
    context_->setHost(QString::fromStdString(freeLoopbackAddress({9202})));
    EXPECT_EQ(runTest(), std::make_pair(0, 1));
    EXPECT_TRUE(context_->connectorKeys().isEmpty());
}

TEST_F(OpenServerTest, FailsButKeepsTheConnectorsWhileTheLinkIsInUse) {
    const auto printer = startPrinter();
    ASSERT_TRUE(printer->running());
    const std::shared_ptr<Connector> connector = context_->createConnector();
    // The run has to wait for a link this test holds; a short limit makes it give up soon.
    connector->setUseLockTimeout(50);
    QString owner;
    ASSERT_EQ(connector->acquire(owner), 0);
    EXPECT_EQ(runTest(), std::make_pair(0, 1));
    EXPECT_EQ(context_->connectorKeys().size(), 2);
    connector->release(owner, false);
    // Once released, the same context passes, so the failed run left the connectors usable.
    EXPECT_EQ(runTest(), std::make_pair(1, 0));
    context_->clearConnectors();
}

// Covers two ways to have no link: USB mode with a default-constructed device, then no context
// provider at all.
TEST_F(OpenServerTest, FailsWithoutALinkToTest) {
    context_->setConnectMode(LoginContext::kUsbMode);
    context_->setUsbDevice(UsbDeviceInfo());
    EXPECT_EQ(runTest(), std::make_pair(0, 1));
    setLoginContextProvider(nullptr);
    EXPECT_EQ(runTest(), std::make_pair(0, 1));
}

} // namespace
