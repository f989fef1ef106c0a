#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "FakeUsbBus.h"
#include "ListenPrinterInfo.h"
#include "ListenPrinterStatus.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Discovery on its thread, the poller on its own, and the GUI side here, all on one registry: the
// registry's table, the contexts' fields and their connectors are shared by all three.
TEST(RegistryThreadsTest, DiscoveryPollerAndWindowShareTheRegistry) {
    ensureApplication();
    useTestModels();
    // A scheduler without queues: the CUPS side of every pass is an empty list.
    CupsSandbox cups;
    ASSERT_TRUE(cups.running()) << cups.lastError().toStdString();
    const std::string address = freeLoopbackAddress();
    SimulatorProcess printer(address);
    ASSERT_TRUE(printer.running());
    useUsbStandIn(address);

    auto* registry = PrinterContextManager::getInstance();
    registry->clearPrinterContexts();
    // A network printer that no pass sees, polled until discovery removes it.
    registry->addPrinterContext(QString::fromStdString(address), QStringLiteral("net"), false, 0, 0);

    auto bus = std::make_shared<FakeUsbBus>();
    for (uint8_t port = 1; port <= 3; ++port) {
        FakeUsbBus::Device device = makerPrinter(0x0503, {port}, "THREAD-" + std::to_string(port));
        device.interfaces = {UsbChannel{0, 7, 1, 2}, UsbChannel{1, 255, 1, 0}};
        device.product = "OZMIRA TX4460dn";
        bus->plug(device);
    }

    std::atomic<int> polls{0};
    std::atomic<int> usbAdded{0};
    std::atomic<int> removed{0};
    QThread pollerThread;
    auto* poller = new ListenPrinterStatus(nullptr, 5);
    QObject::connect(
        poller, &ListenPrinterStatus::printerStatusChanged, poller, [&] { ++polls; }, Qt::DirectConnection);
    QObject::connect(&pollerThread, &QThread::finished, poller, &QObject::deleteLater);
    poller->moveToThread(&pollerThread);
    pollerThread.start();

    {
        ListenPrinterInfo::Options options;
        options.usb = bus;
        options.intervalMs = 5;
        // Started once counted: a first pass that ended before the connections would go uncounted,
        // and with it the one removal of the network printer.
        options.start = false;
        ListenPrinterInfo discovery(options);
        QObject::connect(
            &discovery, &ListenPrinterInfo::sigAddUSBPrinter, &discovery, [&] { ++usbAdded; },
            Qt::DirectConnection);
        QObject::connect(
            &discovery, &ListenPrinterInfo::sigRemovePrinter, &discovery, [&] { ++removed; },
            Qt::DirectConnection);
        discovery.checkPrinterThread();

        QElapsedTimer clock;
        clock.start();
        int round = 0;
        while (clock.elapsed() < 1500 || polls < 5 || usbAdded < 4) {
            if (clock.elapsed() > 20000) {
                break;
            }
            const auto contexts = registry->getPrinterContexts();
            for (const auto& context : contexts) {
                context->addStatusRecord(
                    {QDateTime::currentDateTime(), {QStringLiteral("10000")}, context->getIp()});
                context->getTonerInfo();
                context->getModel();
                context->getMac();
            }
            // Unplugged in the window's eyes: discovery registers and initialises it again.
            if (++round % 20 == 0) {
                registry->removePrinterContext(QStringLiteral("3c1a:0503:THREAD-%1").arg(round / 20 % 3 + 1));
            }
            registry->getPrinterContext(QStringLiteral("3c1a:0503:THREAD-1"))->getFoundOnUsb();
            QMetaObject::invokeMethod(poller, "updatePrinterStatus", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("3c1a:0503:THREAD-2")));
            QThread::msleep(10);
        }
    }
    pollerThread.quit();
    pollerThread.wait();
    useLibusb();
    registry->clearPrinterContexts();

    EXPECT_GE(polls.load(), 5);
    EXPECT_GE(usbAdded.load(), 4) << "three printers, and again after each removal";
    EXPECT_GE(removed.load(), 1) << "the network printer no queue names";
}

} // namespace
