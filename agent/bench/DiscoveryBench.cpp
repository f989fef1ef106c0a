// Prints figures; asserts nothing.
//   agent-discovery-bench [--queues N] [--seconds S] [--network N] [--usb N]
#include "AgentTestSupport.h"
#include "BenchArguments.h"
#include "ClientTestSupport.h"
#include "Connector.h"
#include "FakeUsbBus.h"
#include "ListenPrinterInfo.h"
#include "ListenPrinterStatus.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"
#include "UsbStandInDevice.h"

#include <cups/cups.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Dividing nanoseconds by 1e6 keeps the fraction that elapsed() would drop: 1500000 ns gives 1.5.
double milliseconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty. Five
// values give index 2, the middle one; an even count gives the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// User plus system time of this process over all its threads; child processes and the scheduler
// are not in RUSAGE_SELF. The two microsecond parts may add up to more than a second: 1 s 700000
// us and 0 s 600000 us give 2.3.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Gives each index a pair of bytes of its own: 0 gives 1 and 1, 6 gives 7 and 1, 7 gives 1 and 2.
// The number after BENCH- is what the connector maker in processorAtRest reads back to choose a
// simulator, so the two must keep the same prefix.
FakeUsbBus::Device usbPrinter(int index) {
    FakeUsbBus::Device device =
        makerPrinter(0x0503, {static_cast<uint8_t>(1 + index % 7), static_cast<uint8_t>(1 + index / 7)},
                     "BENCH-" + std::to_string(index));
    device.interfaces = {UsbChannel{0, 7, 1, 2}, UsbChannel{1, 255, 1, 0}};
    // The model text the simulator reports, so that every poll makes its four calls.
    device.product = "Ozmira TX4460dn";
    return device;
}

// One pass over many queues against one destination list of the same scheduler.
void passOverQueues(CupsSandbox& cups, int queues) {
    std::printf("discovery pass over %d CUPS queues\n", queues);
    QStringList names;
    QStringList uris;
    for (int i = 0; i < queues; ++i) {
        names << QStringLiteral("bench%1").arg(i);
        // The last octet runs from 1 to 250 and then starts again (i = 250 gives 1), so the queue
        // name is what tells two queues apart.
        uris << QStringLiteral("socket://192.0.2.%1:9100").arg(1 + i % 250);
    }
    if (!cups.addQueues(names, uris, QStringLiteral("Ozmira TX4460dn"))) {
        std::printf("  cannot add the queues: %s\n", qPrintable(cups.lastError()));
        return;
    }
    // The baseline for the passes: the time to fetch and free one whole destination list, taken
    // five times so that one slow answer does not set the figure.
    std::vector<double> lists;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests(&dests);
        cupsFreeDests(count, dests);
        lists.push_back(milliseconds(clock));
    }
    const double oneList = median(lists);

    // An empty bus: no USB printer adds to the time of a pass.
    auto bus = std::make_shared<FakeUsbBus>();
    ListenPrinterInfo::Options options;
    options.usb = bus;
    options.start = false;
    ListenPrinterInfo discovery(options);
    QElapsedTimer clock;
    clock.start();
    // Timed apart from the later passes, because registering every queue is work that a pass over
    // known queues does not repeat.
    discovery.checkPrinter();
    const double first = milliseconds(clock);
    std::vector<double> passes;
    const double processorBefore = processorSeconds();
    for (int i = 0; i < 5; ++i) {
        clock.restart();
        discovery.checkPrinter();
        passes.push_back(milliseconds(clock));
    }
    // Processor time is summed over the five passes and divided, in ms: 0.05 s in all gives 10 ms
    // a pass. The wall time beside it is a median instead.
    const double passProcessor = (processorSeconds() - processorBefore) / 5 * 1000;
    const double pass = median(passes);
    std::printf("  one cupsGetDests (median of 5):        %8.1f ms\n", oneList);
    std::printf("  first pass (registers every queue):   %8.1f ms\n", first);
    std::printf("  later pass (median of 5):             %8.1f ms  = %.2f x one cupsGetDests (goal <= 1.5)\n",
                pass, pass / oneList);
    std::printf("  processor time of one later pass:      %8.1f ms\n", passProcessor);
    // Worked out, not measured: 200 queues make 401 requests, each taken to cost as much as the
    // median list above.
    std::printf("  a pass asking CUPS per queue would make %d list requests: about %.0f ms\n", 2 * queues + 1,
                (2 * queues + 1) * oneList);
    // The registry is shared by the whole process. Left filled, it would satisfy waitForPrinters
    // in the next measure before that measure's own printers were registered.
    PrinterContextManager::getInstance()->clearPrinterContexts();
    cups.removeAllQueues();
}

// Waits until the registry holds count printers; false when it does not within the limit.
bool waitForPrinters(int count, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    // Looks every 100 ms and accepts more than count, so the registry has to start empty for the
    // answer to mean anything.
    while (PrinterContextManager::getInstance()->getPrinterContexts().size() < count) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

// The agent at rest: discovery every second and one status tick a minute over network printers
// (CUPS queues) and USB printers (the USB stand-in), once every printer is registered. Then the
// processor time of one discovery pass and of one status call, each measured on its own.
void processorAtRest(CupsSandbox& cups, int seconds, int network, int usb) {
    std::printf("agent at rest over %d s with %d queues and %d printers (%d over TCP, %d over USB)\n",
                seconds, network, network + usb, network, usb);
    std::vector<std::unique_ptr<SimulatorProcess>> printers;
    for (int i = 0; i < network + usb; ++i) {
        // Each simulator has a loopback address of its own because all are reached on port 9100.
        // The first ones, up to network, serve the queues and the rest serve the USB printers.
        printers.push_back(std::make_unique<SimulatorProcess>(freeLoopbackAddress()));
        if (!printers.back()->running()) {
            std::printf("  printer-sim did not start\n");
            // Nothing global has been changed yet, neither queues nor the connector maker, so
            // there is nothing to undo here.
            return;
        }
    }
    for (int i = 0; i < network; ++i) {
        cups.addQueue(QStringLiteral("net%1").arg(i),
                      QStringLiteral("socket://%1:9100").arg(QString::fromStdString(printers[i]->address())),
                      QStringLiteral("Ozmira TX4460dn"));
    }
    // Each USB printer's link reaches its own simulator through the USB stand-in.
    std::vector<std::string> usbAddresses;
    for (int i = 0; i < usb; ++i) {
        // Skips the simulators that belong to the queues: with 20 of those, USB printer 0 gets
        // simulator 20.
        usbAddresses.push_back(printers[network + i]->address());
    }
    // The maker is set for the whole process, so it holds a copy of the addresses rather than a
    // reference to this function's list. It is taken back at the end of the function.
    PrinterContext::setUsbConnectorMaker([usbAddresses](const QString&, const QString&, const QString& serial,
                                                        uint16_t, uint16_t, bool nonblocking) {
        // BENCH-7 gives 7; a serial without a number gives 0 and so the first simulator. The
        // remainder below keeps the index inside the list.
        const int index = serial.mid(QStringLiteral("BENCH-").size()).toInt();
        return std::make_shared<UsbConnector>(std::make_shared<UsbStandInDevice>(
            usbAddresses.at(static_cast<size_t>(index) % usbAddresses.size()), 9100, nonblocking, 2000));
    });
    auto bus = std::make_shared<FakeUsbBus>();
    for (int i = 0; i < usb; ++i) {
        bus->plug(usbPrinter(i));
    }

    QThread pollerThread;
    // Made without a parent, since Qt does not move an object that has one to another thread. It
    // is freed by deleteLater when the thread finishes.
    auto* poller = new ListenPrinterStatus(nullptr);
    // Status lists, and those of polls that went through all four calls (a state code first).
    std::atomic<int> polls{0};
    // Atomic because the lambda below is connected directly: it counts in the thread that emits,
    // while this thread reads the totals.
    std::atomic<int> fullPolls{0};
    QObject::connect(
        poller, &ListenPrinterStatus::printerStatusChanged, poller,
        [&](const QString&, const QStringList& codes) {
            ++polls;
            if (!codes.isEmpty() && codes.first().startsWith(QLatin1String("100"))) {
                ++fullPolls;
            }
        },
        Qt::DirectConnection);
    QObject::connect(&pollerThread, &QThread::finished, poller, &QObject::deleteLater);
    poller->moveToThread(&pollerThread);
    pollerThread.start();
    // The bench gives the minute's tick itself, at the start of each minute of the window.
    QMetaObject::invokeMethod(poller, "stopListenPrinterStatus", Qt::BlockingQueuedConnection,
                              Q_ARG(bool, true));

    ListenPrinterInfo::Options options;
    options.usb = bus;
    {
        // The enclosing block ends discovery before the single measures below, which would
        // otherwise include its passes.
        ListenPrinterInfo discovery(options);
        if (!waitForPrinters(network + usb, 60000)) {
            std::printf("  only %d printers registered\n",
                        PrinterContextManager::getInstance()->getPrinterContexts().size());
        }
        // The USB printers' initialisation runs in the pass that registers them; let it end.
        QThread::sleep(2);

        // before spans the whole window; mark moves on with each line printed and gives the share
        // of that stretch alone.
        const double before = processorSeconds();
        double mark = before;
        QElapsedTimer clock;
        clock.start();
        const qint64 end = seconds * 1000LL;
        qint64 nextTick = 0;
        qint64 nextMark = 10000;
        int ticks = 0;
        for (;;) {
            const qint64 now = clock.elapsed();
            // The first tick comes at once, and none falls on the end of the window: 60 s has one
            // tick, 90 s has two, at 0 and 60 s. The call is queued so that a slow poll does not
            // hold up this loop.
            if (now >= nextTick && nextTick < end) {
                QMetaObject::invokeMethod(poller, "refreshPrinterStatus", Qt::QueuedConnection);
                ++ticks;
                nextTick += 60000;
            }
            // The end counts as a mark too, so a window of 25 s prints at 10, 20 and 25 s. The
            // printed second is rounded: 10003 ms reads 10.
            if (now >= qMin(nextMark, end)) {
                const double used = processorSeconds();
                std::printf("  %3lld s: %.3f s processor time\n", (now + 500) / 1000, used - mark);
                mark = used;
                nextMark += 10000;
            }
            if (now >= end) {
                break;
            }
            // Sleeps until the next mark, the end or the next tick, whichever is nearest, so that
            // the loop adds little to the time it measures. In a 60 s window, at 10000 ms the next
            // mark is 20000, a sleep of 10000 ms.
            QThread::msleep(static_cast<unsigned long>(qMin(qMin(nextMark, end), nextTick) - now));
        }
        const double used = processorSeconds() - before;
        // The share is taken of the time that really passed, not of the seconds asked for: 0.15 s
        // in 60 s is 0.25 %.
        const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
        std::printf("  printers registered: %d, status ticks: %d, status lists: %d\n",
                    PrinterContextManager::getInstance()->getPrinterContexts().size(), ticks, polls.load());
        std::printf("  at rest: %.3f s processor time in %.1f s = %.2f %% of a core (goal <= 0.5 %%)\n", used,
                    wall, 100.0 * used / wall);
    }

    // One pass and one poll at a time, nothing else running (discovery has stopped, the poller's
    // thread waits).
    ListenPrinterInfo::Options manual = options;
    manual.start = false;
    {
        ListenPrinterInfo discovery(manual);
        // Left out of the measure, so that what a new ListenPrinterInfo does in its first pass is
        // not spread over the twenty.
        discovery.checkPrinter();
        constexpr int kPasses = 20;
        const double before = processorSeconds();
        for (int i = 0; i < kPasses; ++i) {
            discovery.checkPrinter();
        }
        std::printf("  processor time per discovery pass:  %8.3f ms\n",
                    (processorSeconds() - before) / kPasses * 1000);
    }
    {
        const int printersPolled = PrinterContextManager::getInstance()->getPrinterContexts().size();
        const int pollsBefore = polls;
        const int fullBefore = fullPolls;
        const double before = processorSeconds();
        // Blocking, so that the processor time is read after the slot has returned.
        QMetaObject::invokeMethod(poller, "refreshPrinterStatus", Qt::BlockingQueuedConnection);
        const double used = processorSeconds() - before;
        // A poll that goes through makes four calls: login, device id, toner and model, status.
        const int full = fullPolls - fullBefore;
        // 50 lists of which 48 are full count as 192 calls. The time of the other two is still in
        // used, hence the warning below; with no full poll at all the figure is printed as 0
        // instead of dividing by zero.
        const int calls = 4 * full;
        std::printf("  processor time per status call:     %8.3f ms (%d printers, %d calls)\n",
                    calls > 0 ? used / calls * 1000 : 0.0, printersPolled, calls);
        if (full != polls - pollsBefore) {
            std::printf("  %d polls ended early: the figure above is too high\n", polls - pollsBefore - full);
        }
    }
    pollerThread.quit();
    // The thread must have ended before the rest is taken down: polls use the connector maker and
    // the registry, and the lambda refers to counters on this stack.
    pollerThread.wait();
    PrinterContext::setUsbConnectorMaker(nullptr);
    PrinterContextManager::getInstance()->clearPrinterContexts();
    cups.removeAllQueues();
}

} // namespace

int main(int argc, char** argv) {
    int queues = 200;
    int seconds = 60;
    int network = 20;
    int usb = 30;
    // Each row holds an option, the variable it fills and its lowest and highest value. A result
    // of zero or more is the exit code to end with; a negative one means the run goes on.
    const int status = readBenchArguments(
        argc, argv,
        "usage: agent-discovery-bench [--queues N] [--seconds S] [--network N] [--usb N]\n"
        "  --queues N   CUPS queues of the discovery pass (default 200)\n"
        "  --seconds S  length of the at-rest measure, 0 to skip it (default 60)\n"
        "  --network N  printers over TCP at rest (default 20)\n"
        "  --usb N      printers over the USB stand-in at rest (default 30)\n",
        {{"--queues", &queues, 1, 100000},
         {"--seconds", &seconds, 0, 86400},
         {"--network", &network, 0, 200},
         {"--usb", &usb, 0, 200}});
    if (status >= 0) {
        return status;
    }
    QCoreApplication application(argc, argv);
    useTestModels();
    // Made before any CUPS request of the bench, because its constructor points libcups at the
    // private scheduler. Its destructor stops that scheduler when main returns.
    CupsSandbox cups;
    if (!cups.running()) {
        std::printf("no private cupsd: %s\n", qPrintable(cups.lastError()));
        return 1;
    }
    // Ends with the registry cleared and its queues removed, the state from which the measure at
    // rest counts its printers.
    passOverQueues(cups, queues);
    if (seconds > 0) {
        processorAtRest(cups, seconds, network, usb);
    }
    return 0;
}
