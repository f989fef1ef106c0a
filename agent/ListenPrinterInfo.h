#pragma once

#include "CupsDestinations.h"
#include "UsbDeviceInfo.h"

#include <QHash>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class UsbScanApi;

// Printer discovery: once a second it looks at the CUPS queues and the USB bus, keeps the printer
// context registry in line with what it finds and announces each printer that comes or goes. The
// passes run on a thread of its own, which the constructor starts and the destructor joins; every
// signal is emitted on that thread.
class ListenPrinterInfo : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The libusb calls of the USB scan; null: libusb itself.
        std::shared_ptr<UsbScanApi> usb;
        // The pause after each pass.
        int intervalMs = 1000;
        // Whether the constructor starts the passes (tests run them one by one instead).
        bool start = true;
        // How long a pass waits for the scheduler's queue list before it counts as failed.
        int cupsTimeoutMs = CupsConnection::kRequestTimeoutMs;
    };

    explicit ListenPrinterInfo(QObject* parent = nullptr);
    ListenPrinterInfo(Options options, QObject* parent = nullptr);
    ~ListenPrinterInfo() override;

    // Starts the discovery thread.
    void checkPrinterThread();
    // From any thread: the pass under way ends at its next step (a request to the scheduler at
    // once) and no further pass starts. The destructor still joins the thread.
    void requestStop();
    // True while the discovery thread runs; it outlives this object, for whoever waits for the end.
    std::shared_ptr<const std::atomic<bool>> runningFlag() const { return running; }
    // One discovery pass.
    void checkPrinter();
    // Rescans USB for the supported models; the process-wide USB device list.
    QList<UsbDeviceInfo> scanUsbPrinters();
    // Registers or updates the USB printers of the pass, striking the ones seen again out of missing.
    // queueNames: the supported queues of the pass; usbQueueAddresses: the addresses of those that
    // name no network printer.
    void addUSBDevice(QSet<QString>& missing, const QList<UsbDeviceInfo>& devices,
                      const QSet<QString>& queueNames, const QStringList& usbQueueAddresses);
    // Whether one of the queue addresses reaches the USB printer of that identifier under its serial
    // number.
    static bool isUsbDeviceQueued(const QStringList& queueAddresses, const QString& usbKey);
    // Logs in to a new USB printer once and stores its device id and MAC text.
    void initPrinterContext(const QString& name);
    void removeMissingPrinters(const QStringList& names);
    // Whether any registered printer's address contains text.
    bool hasPrinterWithAddress(const QString& text) const;
    // Windows only: always false here.
    static bool hasDeviceInstanceId(const QString& printerName);

    // The printer address in a queue's device URI ("socket://192.0.2.10:9100" gives "192.0.2.10").
    static QString addressOfDeviceUri(const QString& uri);

signals:
    void sigAddPrinter(QString printerName);
    void sigAddUSBPrinter(QString printerName, QString printerID);
    void sigRemovePrinter(QString printerName);
    void sigShowMessageBox(QMessageBox::Icon icon, QString title, QString text,
                           QMessageBox::StandardButtons buttons);

private:
    // What a pass reads of one queue: its option map, whether its model is supported and the
    // printer address of its device URI.
    struct QueueView {
        QMap<QString, QString> info;
        bool supported = false;
        QString address;
        bool networkAddress = false;
    };

    void run();
    // The queue of that name in the pass's destination list, worked out on its first look-up in the
    // pass: the USB check reads every queue again for each printer on the bus.
    QueueView queueView(const QString& name);

    Options options;
    // The passes' connection to the scheduler, kept from one pass to the next.
    CupsConnection cups;
    // The destination list of the running pass: every look-up of one pass answers from it.
    CupsDestinations destinations;
    QHash<QString, QueueView> queueViews;
    // The last pass got no queue list: logged once until one comes again.
    bool cupsFailing = false;
    std::atomic<bool> stop{false};
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // The pause between passes waits on stopped; the destructor wakes it.
    std::mutex stopLock;
    std::condition_variable stopped;
    std::thread thread;
};
