/*
 * Holds the values of one login and makes the connectors that belong to it. The value getters and
 * setters go through readGuarded and writeGuarded under valuesLock_, while mutex_ covers
 * connectorKeys_ and the making and removing of connectors. createConnector takes mutex_ first and
 * valuesLock_ inside it, through the getters, so code that holds valuesLock_ must not go on to
 * take mutex_. Two process-wide slots, each with its own lock, hold a replaceable login provider
 * and USB connector factory.
 */
#include "LoginContext.h"

#include "ConnectorRegistry.h"
#include "SharedSettings.h"
#include "UsbIds.h"

#include <mutex>

namespace {

template <class T> T readGuarded(std::mutex& lock, const T& value) {
    std::lock_guard<std::mutex> hold(lock);
    return value;
}

template <class T> void writeGuarded(std::mutex& lock, T& field, const T& value) {
    std::lock_guard<std::mutex> hold(lock);
    field = value;
}

// Texts cross threads as copies of their own, so that no two threads share one text's reference
// count.
QString readGuarded(std::mutex& lock, const QString& value) {
    // Overload resolution prefers this plain function to the template for a QString, so the text
    // members get the deep copy without naming it at the call.
    std::lock_guard<std::mutex> hold(lock);
    return QString(value.constData(), value.size());
}

void writeGuarded(std::mutex& lock, QString& field, const QString& value) {
    // Copied before the lock is taken, so that the allocation does not hold up other threads.
    const QString own(value.constData(), value.size());
    std::lock_guard<std::mutex> hold(lock);
    field = own;
}

struct ProviderSlot {
    std::mutex lock;
    LoginContextProvider provider;
};

ProviderSlot& providerSlot() {
    // A function-local static is built on first use, and C++11 makes that safe when several
    // threads arrive together.
    static ProviderSlot slot;
    return slot;
}

struct UsbFactorySlot {
    std::mutex lock;
    UsbConnectorFactory factory;
};

UsbFactorySlot& usbFactorySlot() {
    static UsbFactorySlot slot;
    return slot;
}

// Hands out a copy, so the factory runs without the slot's lock held.
UsbConnectorFactory usbConnectorFactory() {
    UsbFactorySlot& slot = usbFactorySlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    return slot.factory;
}

} // namespace

// The fifth text and the two numbers after it have no names and are ignored; only the third number
// is kept, as connectMode_.
LoginContext::LoginContext(const QString& userName, const QString& secondText, const QString& token,
                           const QString& host, const QString&, int, int, int connectMode, QObject* parent)
    : QObject(parent), userName_(userName), secondText_(secondText), token_(token), host_(host),
      connectMode_(connectMode) {}

LoginContext::~LoginContext() {
    clearConnectors();
}

QString LoginContext::userName() const {
    return readGuarded(valuesLock_, userName_);
}
void LoginContext::setUserName(const QString& userName) {
    writeGuarded(valuesLock_, userName_, userName);
}
QString LoginContext::secondText() const {
    return readGuarded(valuesLock_, secondText_);
}
void LoginContext::setSecondText(const QString& text) {
    writeGuarded(valuesLock_, secondText_, text);
}
QString LoginContext::token() const {
    return readGuarded(valuesLock_, token_);
}
void LoginContext::setToken(const QString& token) {
    writeGuarded(valuesLock_, token_, token);
}
QString LoginContext::host() const {
    return readGuarded(valuesLock_, host_);
}
void LoginContext::setHost(const QString& host) {
    writeGuarded(valuesLock_, host_, host);
}
QString LoginContext::deviceMac() const {
    return readGuarded(valuesLock_, deviceMac_);
}
void LoginContext::setDeviceMac(const QString& mac) {
    writeGuarded(valuesLock_, deviceMac_, mac);
}
QString LoginContext::printerModel() const {
    return readGuarded(valuesLock_, printerModel_);
}
void LoginContext::setPrinterModel(const QString& model) {
    writeGuarded(valuesLock_, printerModel_, model);
}
QString LoginContext::firmwareVersion() const {
    return readGuarded(valuesLock_, firmwareVersion_);
}
void LoginContext::setFirmwareVersion(const QString& version) {
    writeGuarded(valuesLock_, firmwareVersion_, version);
}
QString LoginContext::serverVersion() const {
    return readGuarded(valuesLock_, serverVersion_);
}
void LoginContext::setServerVersion(const QString& version) {
    writeGuarded(valuesLock_, serverVersion_, version);
}
int LoginContext::connectMode() const {
    return readGuarded(valuesLock_, connectMode_);
}
void LoginContext::setConnectMode(int mode) {
    writeGuarded(valuesLock_, connectMode_, mode);
}
UsbDeviceInfo LoginContext::usbDevice() const {
    return readGuarded(valuesLock_, usbDevice_);
}
void LoginContext::setUsbDevice(const UsbDeviceInfo& device) {
    writeGuarded(valuesLock_, usbDevice_, device);
}
bool LoginContext::isCompatibilityMode() const {
    return readGuarded(valuesLock_, compatibilityMode_);
}
void LoginContext::setCompatibilityMode(bool on) {
    writeGuarded(valuesLock_, compatibilityMode_, on);
}
bool LoginContext::isRawPortOpen() const {
    return readGuarded(valuesLock_, rawPortOpen_);
}
void LoginContext::setRawPortOpen(bool open) {
    writeGuarded(valuesLock_, rawPortOpen_, open);
}

QStringList LoginContext::connectorKeys() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return connectorKeys_;
}

std::shared_ptr<Connector> LoginContext::createConnector() {
    // Held to the end, so clearConnectors cannot run between the making of a connector and the
    // recording of its key.
    std::lock_guard<std::mutex> hold(mutex_);
    ConnectorRegistry registry;
    const QString plainKey = connectMode() == kUsbMode ? usbConnectorKey(usbDevice())
                                                       : registry.createSocketConnector(host(), kRpcPort);
    const QString secureKey =
        registry.createSafeConnector(plainKey, SharedSettings::instance().builtInKeyText());
    // Both keys are recorded, because the secure connector is registered beside the plain one and
    // clearConnectors has to remove the two.
    recordKey(plainKey);
    recordKey(secureKey);
    return registry.getConnector(secureKey);
}

QString LoginContext::usbConnectorKey(const UsbDeviceInfo& device) {
    const QList<UsbChannel> channels = device.channels();
    // A record of another driver, or without an interface, gives no link.
    if (device.driverType() != UsbDeviceInfo::kLibusbDriver || channels.isEmpty()) {
        return QString();
    }
    // With two channels, the two listed products use the first and any other product the last;
    // with a single channel both choices are the same.
    const bool rpcOnFirstInterface =
        device.pid() == UsbIds::kFirstInterfaceProductA || device.pid() == UsbIds::kFirstInterfaceProductB;
    const UsbChannel& channel = rpcOnFirstInterface ? channels.first() : channels.last();
    // A set factory replaces the registry entirely. From createConnector it runs with mutex_ held,
    // which is not recursive, so it must not call connectorKeys, createConnector or
    // clearConnectors on the same context.
    if (const UsbConnectorFactory factory = usbConnectorFactory()) {
        return factory(device, channel);
    }
    ConnectorRegistry registry;
    return registry.createUsbConnector(device.vid(), device.pid(), device.serialNumber(),
                                       channel.interfaceClass, channel.interfaceSubClass,
                                       device.isNonblocking());
}

// The caller must hold mutex_. Empty keys and repeats are dropped, so a second createConnector
// that yields the same two keys leaves two entries, not four.
void LoginContext::recordKey(const QString& key) {
    if (!key.isEmpty() && !connectorKeys_.contains(key)) {
        connectorKeys_.append(key);
    }
}

void LoginContext::clearConnectors() {
    std::lock_guard<std::mutex> hold(mutex_);
    // qAsConst keeps the range loop from detaching the shared list.
    for (const QString& key : qAsConst(connectorKeys_)) {
        ConnectorRegistry().removeConnector(key);
    }
    connectorKeys_.clear();
}

void setLoginContextProvider(LoginContextProvider provider) {
    ProviderSlot& slot = providerSlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.provider = std::move(provider);
}

// The provider is copied under the lock and called after it is released, so it may itself call
// setLoginContextProvider without a deadlock. With no provider set the result is a null pointer.
QSharedPointer<LoginContext> processLoginContext() {
    LoginContextProvider provider;
    {
        ProviderSlot& slot = providerSlot();
        std::lock_guard<std::mutex> hold(slot.lock);
        provider = slot.provider;
    }
    return provider ? provider() : QSharedPointer<LoginContext>();
}

// An empty factory brings usbConnectorKey back to the registry; keys already recorded are not
// touched.
void setUsbConnectorFactory(UsbConnectorFactory factory) {
    UsbFactorySlot& slot = usbFactorySlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.factory = std::move(factory);
}
