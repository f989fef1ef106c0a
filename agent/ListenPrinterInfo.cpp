#include "ListenPrinterInfo.h"

#include "AgentUtils.h"
#include "ClientLog.h"
#include "PrinterClients.h"
#include "PrinterContextManager.h"
#include "SupportedModel.h"
#include "UsbIds.h"
#include "UsbScanApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <pthread.h>

#include <chrono>
#include <exception>

namespace {

const QString kDeviceUri = QString::fromLatin1(kDeviceUriOption);
const QString kMakeAndModel = QString::fromLatin1(kMakeAndModelOption);

bool printsOverUsb(const QString& uri) {
    return uri.contains(QLatin1String("USB")) || uri.contains(QLatin1String("usb"));
}

// Sets the model text; a model with toner also turns the context's toner view on (never off).
void setModel(PrinterContext& context, const QString& model) {
    context.setModel(model);
    if (findModelInText(model).supportToner()) {
        context.setSupportToner(true);
    }
}

} // namespace

ListenPrinterInfo::ListenPrinterInfo(QObject* parent) : ListenPrinterInfo(Options(), parent) {}

ListenPrinterInfo::ListenPrinterInfo(Options options, QObject* parent)
    : QObject(parent), options(std::move(options)), cups(this->options.cupsTimeoutMs) {
    if (this->options.start) {
        checkPrinterThread();
    }
}

ListenPrinterInfo::~ListenPrinterInfo() {
    requestStop();
    if (thread.joinable()) {
        thread.join();
    }
}

void ListenPrinterInfo::requestStop() {
    cups.cancel();
    // Set under the lock, so that the pause cannot miss it between its test and its wait; woken
    // under it too, since another thread's stop may come just before the destructor's.
    std::lock_guard<std::mutex> hold(stopLock);
    stop = true;
    stopped.notify_all();
}

void ListenPrinterInfo::checkPrinterThread() {
    if (thread.joinable()) {
        return;
    }
    *running = true;
    thread = std::thread([this] { run(); });
    // Linux refuses names above 15 characters; the thread then keeps the program's name.
    pthread_setname_np(thread.native_handle(), "checkPrinterThread");
}

void ListenPrinterInfo::run() {
    try {
        while (!stop) {
            checkPrinter();
            // The pause between passes sleeps through; only a stop ends it early.
            std::unique_lock<std::mutex> hold(stopLock);
            stopped.wait_for(hold, std::chrono::milliseconds(options.intervalMs),
                             [this] { return stop.load(); });
        }
    } catch (const std::exception& e) {
        logOperation("operator()", e.what());
    }
    logOperation("operator()", "checkPrinterThread quit");
    *running = false;
}

QString ListenPrinterInfo::addressOfDeviceUri(const QString& uri) {
    QString address = uri;
    address.remove(QStringLiteral("qmv2://"));
    address.remove(QStringLiteral("OZMIRA_"));
    for (const char* part : {"qmv2://", "qmv2:", "OZMIRA_", "ozmiraport", "socket://", "usb://", "USB://"}) {
        address.remove(QString::fromLatin1(part));
    }
    const int colon = address.indexOf(QLatin1Char(':'));
    return colon < 0 ? address : address.left(colon);
}

ListenPrinterInfo::QueueView ListenPrinterInfo::queueView(const QString& name) {
    const auto found = queueViews.constFind(name);
    if (found != queueViews.constEnd()) {
        return found.value();
    }
    QueueView view;
    view.info = destinations.info(name);
    view.supported = isSupportedModel(view.info.value(kMakeAndModel));
    view.address = addressOfDeviceUri(view.info.value(kDeviceUri));
    view.networkAddress = isIPv4Address(view.address);
    queueViews.insert(name, view);
    return view;
}

void ListenPrinterInfo::checkPrinter() {
    // Every step of a pass is a look-up in a hash or a set: the pass's cost grows in step with the
    // number of queues.
    PrinterContextManager* registry = PrinterContextManager::getInstance();
    QHash<QString, QSharedPointer<PrinterContext>> known = registry->getPrinterContexts();
    const QStringList knownOrder = known.keys();
    // The registered printers not seen yet in this pass.
    QSet<QString> missing(knownOrder.cbegin(), knownOrder.cend());

    // One destination list per pass: every queue look-up below answers from it.
    destinations = CupsDestinations::fetch(cups);
    if (destinations.failed()) {
        // The scheduler did not say which queues it holds: none is gone, and without them a USB
        // printer cannot be told from a queued one. The pass changes nothing.
        if (!cupsFailing && !stop) {
            logOperation("checkPrinter", "no queue list from CUPS");
        }
        cupsFailing = true;
        return;
    }
    cupsFailing = false;
    queueViews.clear();
    QStringList queues;
    QSet<QString> queueNames;
    QStringList usbQueueAddresses;
    for (const QString& name : destinations.names()) {
        // A queue with instances is one printer.
        if (queueNames.contains(name)) {
            continue;
        }
        const QueueView queue = queueView(name);
        if (!queue.supported || printsOverUsb(queue.info.value(kDeviceUri))) {
            continue;
        }
        queueNames.insert(name);
        queues << name;
        if (!queue.networkAddress) {
            usbQueueAddresses << queue.address;
        }
    }

    if (stop) {
        return;
    }
    const QList<UsbDeviceInfo> devices = scanUsbPrinters();

    // The queues left are supported network printers of this pass's list.
    for (const QString& name : queues) {
        const QueueView queue = queueView(name);
        if (!queue.networkAddress) {
            continue;
        }
        const QString& address = queue.address;
        const QString makeAndModel = queue.info.value(kMakeAndModel);
        // An entry named by a printer's address that no queue of the pass bears as its name is stale
        // (older agents named them so); a queue named by an address is its own entry, whichever
        // other queues reach that printer.
        if (address != name && known.contains(address) && !queueNames.contains(address)) {
            known.remove(address);
            missing.remove(address);
            emit sigRemovePrinter(address);
            registry->removePrinterContext(address);
        }
        const QSharedPointer<PrinterContext> seen = missing.contains(name) ? known.value(name) : nullptr;
        if (!seen) {
            logOperation("checkPrinter",
                         QStringLiteral("printer name : %1 printer ip : %2").arg(name, address));
            const QSharedPointer<PrinterContext> context =
                registry->addPrinterContext(address, name, false, 0, 0);
            setModel(*context, makeAndModel);
            context->setInterfaceCount(1);
            context->setUsbDeviceType(0);
            emit sigAddPrinter(name);
            continue;
        }
        if (seen->getIsUSB()) {
            seen->setIsUSB(false);
        }
        if (seen->getIp() != address) {
            seen->setIp(address);
        }
        if (seen->getModel() != makeAndModel) {
            setModel(*seen, makeAndModel);
        }
        missing.remove(name);
    }

    addUSBDevice(missing, devices, queueNames, usbQueueAddresses);
    if (stop) {
        // Ended early: printers the pass did not come to are not missing.
        return;
    }
    QStringList gone;
    for (const QString& name : knownOrder) {
        if (missing.contains(name)) {
            gone << name;
        }
    }
    removeMissingPrinters(gone);
}

QList<UsbDeviceInfo> ListenPrinterInfo::scanUsbPrinters() {
    QList<QPair<QString, QString>> ids;
    for (const SupportedModel& model : supportedModels()) {
        ids.append(qMakePair(model.vid(), model.pid()));
    }
    if (options.usb) {
        scanUsbDevices(ids, options.usb);
    } else {
        scanUsbDevices(ids);
    }
    return usbDevices();
}

void ListenPrinterInfo::addUSBDevice(QSet<QString>& missing, const QList<UsbDeviceInfo>& devices,
                                     const QSet<QString>& queueNames, const QStringList& usbQueueAddresses) {
    PrinterContextManager* registry = PrinterContextManager::getInstance();
    const QHash<QString, QSharedPointer<PrinterContext>> known = registry->getPrinterContexts();
    QSet<QString> handled;
    for (const UsbDeviceInfo& device : devices) {
        // Each new printer is initialised over its link: a stop does not wait for the ones left.
        if (stop) {
            return;
        }
        const QString key =
            device.vid() + QLatin1Char(':') + device.pid() + QLatin1Char(':') + device.serialNumber();
        // Two printers that give the same identifier are one registry entry.
        if (handled.contains(key)) {
            continue;
        }
        handled.insert(key);
        if (isUsbDeviceQueued(usbQueueAddresses, key)) {
            continue;
        }
        // A registry name is one printer: a network queue of the pass that bears the printer's key
        // as its name holds that entry, and the printer would be announced anew at every pass.
        if (queueNames.contains(key) && queueView(key).networkAddress) {
            logOperation("addUSBDevice", QStringLiteral("name taken by a queue: ") + key);
            continue;
        }
        const QString product = device.product();
        if (missing.contains(key)) {
            if (const QSharedPointer<PrinterContext> seen = known.value(key)) {
                if (seen->getModel() != product) {
                    setModel(*seen, product);
                }
            }
            missing.remove(key);
            continue;
        }
        const QList<UsbChannel> channels = device.channels();
        if (channels.isEmpty()) {
            // Without its interfaces the printer cannot be reached; the scan may read them later.
            logOperation("addUSBDevice", QStringLiteral("no interfaces: ") + key);
            continue;
        }
        const UsbChannel& last = channels.last();
        const QSharedPointer<PrinterContext> context =
            registry->addPrinterContext(product, key, true, last.interfaceClass, last.interfaceSubClass);
        setModel(*context, product);
        context->setInterfaceCount(channels.size());
        context->setUsbDeviceType(device.driverType());
        context->setFoundOnUsb(1);
        const UsbIdentifier parts = splitUsbIdentifier(key);
        if ((channels.size() == 1 && context->getMac().isEmpty()) ||
            parts.pid == UsbIds::kFirstInterfaceProductA || parts.pid == UsbIds::kFirstInterfaceProductB) {
            context->setInterfaceCount(1);
        } else {
            logOperation("addUSBDevice", QStringLiteral("pid: %1 vid: %2").arg(parts.pid, parts.vid));
        }
        initPrinterContext(key);
        emit sigAddUSBPrinter(product, key);
        if (context->getMac().isEmpty()) {
            context->setMac(QStringLiteral("unneed"));
        }
    }
}

bool ListenPrinterInfo::isUsbDeviceQueued(const QStringList& queueAddresses, const QString& usbKey) {
    const QString serial = splitUsbIdentifier(usbKey).serial;
    // A printer without a serial number cannot be told from another by a queue's address.
    if (serial.isEmpty()) {
        return false;
    }
    for (const QString& address : queueAddresses) {
        if (address.contains(serial)) {
            return true;
        }
    }
    return false;
}

void ListenPrinterInfo::initPrinterContext(const QString& name) {
    const QSharedPointer<PrinterContext> context =
        PrinterContextManager::getInstance()->getPrinterContext(name);
    PrinterUserClient user(context);
    const int login = user.login(QStringLiteral("defaultUser"), defaultUserPassword(), QString(), 1);
    PrinterDeviceClient device(context);
    // A stop cuts the call under way: what it gave is no answer of the printer's.
    if (login != 0 || stop) {
        return;
    }
    QString mac;
    QString info;
    const int infoResult = device.getDeviceInfo(user.getToken(), {QStringLiteral("mac")}, info, 1);
    if (stop) {
        return;
    }
    if (infoResult == 0) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(info.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && !document.isNull()) {
            mac = document.object().value(QStringLiteral("mac")).toString();
        }
    }
    QString deviceId;
    if (device.getDeviceId(user.getToken(), deviceId, 1) == 0 && !stop) {
        context->setDeviceId(deviceId);
        context->setMac(mac);
    }
}

void ListenPrinterInfo::removeMissingPrinters(const QStringList& names) {
    PrinterContextManager* registry = PrinterContextManager::getInstance();
    for (const QString& name : names) {
        emit sigRemovePrinter(name);
        logOperation("removeMissingPrinters", QStringLiteral("del printers: ") + name);
        registry->removePrinterContext(name);
    }
}

bool ListenPrinterInfo::hasPrinterWithAddress(const QString& text) const {
    const auto contexts = PrinterContextManager::getInstance()->getPrinterContexts();
    for (const auto& context : contexts) {
        if (context->getIp().contains(text)) {
            return true;
        }
    }
    return false;
}

bool ListenPrinterInfo::hasDeviceInstanceId(const QString&) {
    // The Windows registry's printer keys do not exist on this platform.
    return false;
}
