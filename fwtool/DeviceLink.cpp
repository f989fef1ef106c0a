/*
 * Keeps the record of the printer the tool talks to and makes connectors from it. A scan through
 * UsbAccess yields devices, bindUsbDevice copies the first one's ids, model and driver type into
 * the single DeviceLink, and connector() turns that record into a USB or socket connector wrapped
 * in a safe one. The keys of these connectors gather in connectorKeys_ until resetConnectors
 * removes them from the registry. lock_ guards the record and is released before the registry is
 * called; the installed UsbAccess has a mutex of its own.
 */
#include "DeviceLink.h"

#include "Controler.h"
#include "ToolConfig.h"

#include "ConnectorRegistry.h"
#include "SharedSettings.h"
#include "UsbDeviceInfo.h"

#include <mutex>

namespace {

// The models that speak RPC on a blocking link over the printer class interface (models file texts).
bool isBlockingModel(const QString& modelName) {
    return modelName.contains(QLatin1String("TX8150dn")) || modelName.contains(QLatin1String("TX4150dn"));
}

// Searched as a part of the name, so a display name with a maker's name in front matches too; the
// case must agree.
bool isVendorInterfaceModel(const QString& modelName) {
    return modelName.contains(QLatin1String("TX4460dn")) || modelName.contains(QLatin1String("TX4650cdn")) ||
           modelName.contains(QLatin1String("TX4850cdn"));
}

constexpr uint16_t kPrinterClass = 7;
constexpr uint16_t kVendorSubclass = 255;

std::mutex& accessLock() {
    static std::mutex lock;
    return lock;
}

// Callers must hold accessLock() while they use the returned reference, since setUsbAccess may
// replace the pointer.
std::shared_ptr<UsbAccess>& installedAccess() {
    static std::shared_ptr<UsbAccess> access = std::make_shared<UsbAccess>();
    return access;
}

} // namespace

// The members of UsbAccess pass straight on to the real USB functions; an object given to
// setUsbAccess takes their place.
bool UsbAccess::init() {
    return initUsb();
}

bool UsbAccess::exit() {
    return exitUsb();
}

QList<UsbDeviceInfo> UsbAccess::scan(const QList<QPair<QString, QString>>& pairs) {
    return scanUsbDevices(pairs);
}

QString UsbAccess::createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                                      uint16_t interfaceSubclass, bool nonblocking) {
    return ConnectorRegistry().createUsbConnector(vid, pid, interfaceClass, interfaceSubclass, nonblocking);
}

// Created once, even when threads race for the first use, and not destroyed, so code that runs
// during exit can still call it.
DeviceLink* DeviceLink::instance() {
    static DeviceLink* const link = new DeviceLink; // lives for the whole run
    return link;
}

// A null pointer puts the default access back, so usbAccess() does not return null.
void DeviceLink::setUsbAccess(std::shared_ptr<UsbAccess> access) {
    const std::lock_guard<std::mutex> locker(accessLock());
    installedAccess() = access ? std::move(access) : std::make_shared<UsbAccess>();
}

// Returns a share of its own: a scan in progress keeps its access alive when another thread
// installs a new one.
std::shared_ptr<UsbAccess> DeviceLink::usbAccess() {
    const std::lock_guard<std::mutex> locker(accessLock());
    return installedAccess();
}

void DeviceLink::bindUsbDevice(const UsbDeviceInfo& device) {
    const QList<UsbChannel> channels = device.channels();
    // A device without channels is ignored and the previous record stays, as there would be no
    // interface to open.
    if (channels.isEmpty()) {
        return;
    }
    DeviceLink* link = instance();
    {
        const std::lock_guard<std::mutex> locker(link->lock_);
        link->host_.clear();
        link->port_ = 0;
        link->vidPid_ = device.vid() + QLatin1Char(':') + device.pid();
        link->modelName_ = device.displayName();
        // Forgotten, not removed: a refresh removed them already.
        link->connectorKeys_.clear();
        link->usbMode_ = true;
        link->modelType_ = device.driverType();
        // With several channels the last one decides. For other drivers the interface values stay
        // as they were, since connector() reads them for libusb only.
        if (link->modelType_ == UsbDeviceInfo::kLibusbDriver) {
            link->interfaceClass_ = channels.last().interfaceClass;
            link->interfaceSubclass_ = channels.last().interfaceSubClass;
        }
    }
    // Called after the lock is released: lock_ is not recursive, so a controller that read this
    // record in return would otherwise block for good.
    Controler::instance()->setDeviceModel(device.displayName());
}

// Copies the record under the lock, then creates the connectors without it, so slow USB or socket
// work does not hold up the accessors. The adjusted interface values are written back to the
// members, so interfaceClass() and interfaceSubclass() report what was last used.
std::shared_ptr<Connector> DeviceLink::connector() {
    QString innerKey;
    QString vid;
    QString pid;
    uint16_t interfaceClass = 0;
    uint16_t interfaceSubclass = 0;
    bool nonblocking = false;
    bool usb = false;
    QString host;
    int port = 0;
    {
        const std::lock_guard<std::mutex> locker(lock_);
        usb = usbMode_;
        host = host_;
        port = port_;
        if (usbMode_ && modelType_ == UsbDeviceInfo::kLibusbDriver) {
            // These models get the printer class whatever the scan found, but keep the subclass of
            // their channel.
            if (isBlockingModel(modelName_)) {
                interfaceClass_ = kPrinterClass;
                nonblocking = false;
            } else {
                nonblocking = true;
                // A channel of class 255 and subclass 0 becomes 255/255, while one of class 7
                // keeps its own subclass.
                if (isVendorInterfaceModel(modelName_) && interfaceClass_ != kPrinterClass) {
                    interfaceSubclass_ = kVendorSubclass;
                }
            }
            // "1234:abcd" splits into vid "1234" and pid "abcd". Without a colon pid is empty.
            vid = vidPid_.section(QLatin1Char(':'), 0, 0);
            pid = vidPid_.section(QLatin1Char(':'), 1);
            interfaceClass = interfaceClass_;
            interfaceSubclass = interfaceSubclass_;
        }
    }
    ConnectorRegistry registry;
    // USB mode with another driver, or without an id, takes neither branch: innerKey stays empty
    // and goes into createSafeConnector like that.
    if (!vid.isEmpty()) {
        innerKey = usbAccess()->createUsbConnector(vid, pid, interfaceClass, interfaceSubclass, nonblocking);
    } else if (!usb) {
        innerKey = registry.createSocketConnector(host, port);
    }
    const QString safeKey =
        registry.createSafeConnector(innerKey, SharedSettings::instance().builtInKeyText());
    {
        const std::lock_guard<std::mutex> locker(lock_);
        // Inner and safe connector are separate entries in the registry, so both keys are kept for
        // removal. A key already listed is skipped, so repeated calls do not list it twice.
        for (const QString& key : {innerKey, safeKey}) {
            if (!key.isEmpty() && !connectorKeys_.contains(key)) {
                connectorKeys_.append(key);
            }
        }
    }
    return registry.getConnector(safeKey);
}

void DeviceLink::resetConnectors() {
    QStringList keys;
    {
        const std::lock_guard<std::mutex> locker(lock_);
        // The swap empties the list in one step under the lock: two resets at once cannot remove
        // the same key twice, and the removals run unlocked.
        keys.swap(connectorKeys_);
    }
    ConnectorRegistry registry;
    for (const QString& key : keys) {
        registry.removeConnector(key);
    }
}

// Each accessor locks for itself, so two calls in a row may see different printers if a binding
// falls between them.
QString DeviceLink::vidPid() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return vidPid_;
}

void DeviceLink::setVidPid(const QString& vidPid) {
    const std::lock_guard<std::mutex> locker(lock_);
    vidPid_ = vidPid;
}

QString DeviceLink::modelName() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return modelName_;
}

void DeviceLink::setModelName(const QString& name) {
    const std::lock_guard<std::mutex> locker(lock_);
    modelName_ = name;
}

int DeviceLink::modelType() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return modelType_;
}

void DeviceLink::setModelType(int type) {
    const std::lock_guard<std::mutex> locker(lock_);
    modelType_ = type;
}

uint16_t DeviceLink::interfaceClass() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return interfaceClass_;
}

void DeviceLink::setInterfaceClass(uint16_t value) {
    const std::lock_guard<std::mutex> locker(lock_);
    interfaceClass_ = value;
}

uint16_t DeviceLink::interfaceSubclass() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return interfaceSubclass_;
}

void DeviceLink::setInterfaceSubclass(uint16_t value) {
    const std::lock_guard<std::mutex> locker(lock_);
    interfaceSubclass_ = value;
}

bool DeviceLink::isUsbMode() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return usbMode_;
}

void DeviceLink::setUsbMode(bool usb) {
    const std::lock_guard<std::mutex> locker(lock_);
    usbMode_ = usb;
}

QString DeviceLink::serverVersion() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return serverVersion_;
}

void DeviceLink::setServerVersion(const QString& version) {
    const std::lock_guard<std::mutex> locker(lock_);
    serverVersion_ = version;
}

QStringList DeviceLink::connectorKeys() const {
    const std::lock_guard<std::mutex> locker(lock_);
    return connectorKeys_;
}

// Sets these five fields under one lock, so no reader sees a mix of old and new. USB mode, driver
// type and interface values are not part of the settings and keep their values.
void DeviceLink::setLinkSettings(const LinkSettings& settings) {
    const std::lock_guard<std::mutex> locker(lock_);
    host_ = settings.host;
    port_ = settings.port;
    vidPid_ = settings.vidPid;
    modelName_ = settings.modelName;
    connectorKeys_ = settings.connectorKeys;
}

bool initToolUsb() {
    return DeviceLink::usbAccess()->init();
}

bool exitToolUsb() {
    return DeviceLink::usbAccess()->exit();
}

namespace {

void scanAndBind(const QList<QPair<QString, QString>>& pairs) {
    const QList<UsbDeviceInfo> devices = DeviceLink::usbAccess()->scan(pairs);
    // A printer gone since the last binding keeps its record: the next call fails and resets.
    if (!devices.isEmpty()) {
        DeviceLink::bindUsbDevice(devices.first());
    }
}

} // namespace

// The reset must come first: bindUsbDevice clears the key list without touching the registry, and
// connectors still listed then could no longer be removed.
void refreshDeviceLink() {
    DeviceLink::instance()->resetConnectors();
    scanAndBind(usbPidVidPairs());
}

// Starts USB before the scan, unlike refreshDeviceLink, and removes no connectors, so it belongs
// before the first call of connector().
void bindFirstUsbPrinter() {
    const QList<QPair<QString, QString>> pairs = usbPidVidPairs();
    initToolUsb();
    scanAndBind(pairs);
}
