/*
 * Holds one printer's fields behind small locked accessors and turns them into links to that
 * printer. The management and print getters both end in connectorFor, which reads the fields,
 * registers an inner socket or USB connector, wraps it in a secured one and notes both keys in
 * connectorKeys. Those keys are what releaseConnectors later removes and what shutDownLinks walks
 * to cut calls. Where both locks are needed, mutex is taken first and fieldLock inside it.
 */
#include "PrinterContext.h"

#include "AgentUtils.h"
#include "ClientLog.h"
#include "Connector.h"
#include "ConnectorRegistry.h"
#include "LinkControl.h"
#include "SharedSettings.h"

namespace {

// Guards the maker that all contexts share. usbMaker() does no locking itself, so its callers must
// hold this.
std::mutex makerLock;
PrinterContext::UsbConnectorMaker& usbMaker() {
    static PrinterContext::UsbConnectorMaker maker;
    return maker;
}

// The models whose management link must not use the non-blocking USB socket.
bool needsBlockingUsb(const QString& model) {
    // A case-sensitive substring test, so a longer model text that contains either name counts
    // too.
    return model.contains(QLatin1String("TX8150dn")) || model.contains(QLatin1String("TX4150dn"));
}

} // namespace

// Cuts by position after the first colon, with the pid taken as four characters. "1234:5678:AB:12"
// has its first colon at 4, so the next separator is expected at 9 and the serial is "AB:12".
UsbIdentifier splitUsbIdentifier(const QString& identifier) {
    UsbIdentifier parts;
    const int first = identifier.indexOf(QLatin1Char(':'));
    if (first < 0) {
        // Without a colon the same text serves for several parts: "ABCDEF" gives vid and serial
        // "ABCDEF" and pid "ABCD".
        parts.vid = identifier;
        parts.pid = identifier.left(4);
        parts.serial = identifier;
        return parts;
    }
    parts.vid = identifier.left(first);
    parts.pid = identifier.mid(first + 1, 4);
    // libusb matches the serial number whole: everything after "vid:pid:" is the serial, colons and all.
    const int serialStart = first + 1 + 4;
    // The size test must come first, because at() may not be given an index past the end.
    if (identifier.size() > serialStart && identifier.at(serialStart) == QLatin1Char(':')) {
        parts.serial = identifier.mid(serialStart + 1);
    } else {
        // With no separator at the expected place, the text after the last colon is used:
        // "1234:5678" yields the serial "5678".
        parts.serial = identifier.mid(identifier.lastIndexOf(QLatin1Char(':')) + 1);
    }
    return parts;
}

// Affects USB links requested afterwards. An empty maker sends connectorFor back to the registry's
// own USB connector.
void PrinterContext::setUsbConnectorMaker(UsbConnectorMaker maker) {
    std::lock_guard<std::mutex> hold(makerLock);
    usbMaker() = std::move(maker);
}

PrinterContext::PrinterContext(const QString& ip, const QString& name, bool https, const QString& auxText,
                               bool auxFlag1, bool auxFlag2, uint16_t usbClassId, uint16_t usbSubClassId)
    : ip(ip), https(https), auxText(auxText), auxFlag1(auxFlag1), auxFlag2(auxFlag2), name(name),
      usbClassId(usbClassId), usbSubClassId(usbSubClassId) {}

PrinterContext::~PrinterContext() {
    // The registry entries do not go away with the context by themselves, so they are removed
    // here.
    releaseConnectors();
}

// Each accessor holds the lock for a single read or write and getters return copies, so a get
// followed by a set is not one step. fieldLock is not recursive: calling an accessor while holding
// it would deadlock.
#define QV_FIELD_ACCESS(Type, field, Getter, Setter, SetterArg)                                              \
    Type PrinterContext::Getter() const {                                                                    \
        std::lock_guard<std::mutex> hold(fieldLock);                                                         \
        return field;                                                                                        \
    }                                                                                                        \
    void PrinterContext::Setter(SetterArg value) {                                                           \
        std::lock_guard<std::mutex> hold(fieldLock);                                                         \
        field = value;                                                                                       \
    }

QV_FIELD_ACCESS(QString, ip, getIp, setIp, const QString&)
QV_FIELD_ACCESS(bool, https, getHttps, setHttps, bool)
QV_FIELD_ACCESS(QString, auxText, getAuxText, setAuxText, const QString&)
QV_FIELD_ACCESS(bool, auxFlag1, getAuxFlag1, setAuxFlag1, bool)
QV_FIELD_ACCESS(bool, auxFlag2, getAuxFlag2, setAuxFlag2, bool)
QV_FIELD_ACCESS(QString, name, getName, setName, const QString&)
QV_FIELD_ACCESS(bool, isUSB, getIsUSB, setIsUSB, bool)
QV_FIELD_ACCESS(QString, tonerInfo, getTonerInfo, setTonerInfo, const QString&)
QV_FIELD_ACCESS(QString, model, getModel, setModel, const QString&)
QV_FIELD_ACCESS(uint16_t, usbClassId, getUsbClassId, setUsbClassId, const uint16_t&)
QV_FIELD_ACCESS(uint16_t, usbSubClassId, getUsbSubClassId, setUsbSubClassId, const uint16_t&)
QV_FIELD_ACCESS(QString, deviceId, getDeviceId, setDeviceId, const QString&)
QV_FIELD_ACCESS(QString, mac, getMac, setMac, const QString&)
QV_FIELD_ACCESS(int, interfaceCount, getInterfaceCount, setInterfaceCount, int)
QV_FIELD_ACCESS(int, usbDeviceType, getUsbDeviceType, setUsbDeviceType, int)
QV_FIELD_ACCESS(int, foundOnUsb, getFoundOnUsb, setFoundOnUsb, int)
QV_FIELD_ACCESS(bool, supportToner, getSupportToner, setSupportToner, bool)

#undef QV_FIELD_ACCESS

bool PrinterContext::isNameEmpty() const {
    std::lock_guard<std::mutex> hold(fieldLock);
    return name.isEmpty();
}

QStringList PrinterContext::getConnectorKeys() const {
    std::lock_guard<std::mutex> hold(fieldLock);
    return connectorKeys;
}

QList<PrinterStatusRecord> PrinterContext::getStatusRecords() const {
    std::lock_guard<std::mutex> hold(fieldLock);
    return statusRecords;
}

void PrinterContext::addStatusRecord(const PrinterStatusRecord& record) {
    std::lock_guard<std::mutex> hold(fieldLock);
    statusRecords.append(record);
    // With 30 records held, the 31st append drops the oldest.
    while (statusRecords.size() > kMaxStatusRecords) {
        statusRecords.removeFirst();
    }
}

void PrinterContext::clearStatusRecords() {
    std::lock_guard<std::mutex> hold(fieldLock);
    statusRecords.clear();
}

std::shared_ptr<Connector> PrinterContext::getManageConnector() {
    return connectorFor(false, QString());
}

std::shared_ptr<Connector> PrinterContext::getPrintConnector(const QString& keyText) {
    return connectorFor(true, keyText);
}

// Skips an empty key and one already noted, so repeated requests for a link do not grow the list.
// The caller may hold mutex here, but not fieldLock.
void PrinterContext::recordKey(const QString& key) {
    std::lock_guard<std::mutex> hold(fieldLock);
    if (!key.isEmpty() && !connectorKeys.contains(key)) {
        connectorKeys.append(key);
    }
}

// The lock is held from start to end, so threads asking this context for links take turns, and
// releaseConnectors cannot run between the registering of a connector and the noting of its key.
std::shared_ptr<Connector> PrinterContext::connectorFor(bool print, const QString& keyText) {
    std::lock_guard<std::mutex> hold(mutex);
    ConnectorRegistry registry;
    const QString builtInKey = SharedSettings::instance().builtInKeyText();
    const QString address = getIp();

    QString innerKey;
    QString safeKeyText = builtInKey;
    // A USB printer's address is its product text, which may look like any printer's address.
    if (!getIsUSB() && isIPv4Address(address)) {
        innerKey = registry.createSocketConnector(address, print ? kPrintPort : kManagePort);
        if (print) {
            // Only a network print link uses the caller's key text. Management links and USB print
            // links keep the built-in one.
            safeKeyText = keyText;
        }
    } else {
        // USB print links are always blocking; management links are non-blocking unless
        // needsBlockingUsb names the model.
        const bool nonblocking = print ? false : !needsBlockingUsb(getModel());
        const uint16_t interfaceClass = getUsbClassId();
        const uint16_t interfaceSubclass = getUsbSubClassId();
        // Stops before anything is registered, so callers must be ready for a null connector.
        if (interfaceClass == 0 || interfaceSubclass == 0) {
            logOperation(print ? "getPrintConnector" : "getManageConnector",
                         "linux usb connector must has classid");
            return nullptr;
        }
        // With foundOnUsb at 1, a management link takes the USB identifier from the name; a print
        // link takes it from the address in either case.
        const QString identifier = (!print && getFoundOnUsb() == 1) ? getName() : address;
        const UsbIdentifier usb = splitUsbIdentifier(identifier);
        UsbConnectorMaker maker;
        {
            // Copied out so that the maker runs without makerLock; one that called
            // setUsbConnectorMaker itself would otherwise deadlock.
            std::lock_guard<std::mutex> makerHold(makerLock);
            maker = usbMaker();
        }
        if (maker) {
            // Upper-casing lets "12ab" and "12AB" share one connector, while the serial keeps its
            // case. With pid "00ff", serial "SN1", class 7 and subclass 1 the key is
            // "usb:12AB:00FF:SN1:7:1".
            const QString key = QStringLiteral("usb:%1:%2:%3:%4:%5")
                                    .arg(usb.vid.toUpper(), usb.pid.toUpper(), usb.serial)
                                    .arg(interfaceClass)
                                    .arg(interfaceSubclass);
            // The maker is called only when the key has no connector yet; later requests reuse the
            // registered one.
            innerKey =
                registry.getConnector(key)
                    ? key
                    : registry.registerConnector(key, maker(usb.vid, usb.pid, usb.serial, interfaceClass,
                                                            interfaceSubclass, nonblocking));
        } else {
            innerKey = registry.createUsbConnector(usb.vid, usb.pid, usb.serial, interfaceClass,
                                                   interfaceSubclass, nonblocking);
        }
    }
    const QString safeKey = registry.createSafeConnector(innerKey, safeKeyText, kMaxReplyFrame);
    recordKey(innerKey);
    recordKey(safeKey);
    std::shared_ptr<Connector> connector = registry.getConnector(safeKey);
    if (connector && connector->type() == Connector::usbType()) {
        // The agent calls a printer a few times a minute: an idle USB link would keep its reader and
        // writer threads polling between the calls, so every call opens the link and closes it after.
        connector->setKeepOpen(false);
        if (const auto inner = registry.getConnector(innerKey)) {
            inner->setKeepOpen(false);
        }
    }
    return connector;
}

void PrinterContext::releaseConnectors() {
    std::lock_guard<std::mutex> hold(mutex);
    QStringList keys;
    {
        std::lock_guard<std::mutex> fields(fieldLock);
        // The swap empties the list in one step, so a second call finds nothing to remove, and
        // fieldLock is free again before the registry is called.
        keys.swap(connectorKeys);
    }
    for (const QString& key : keys) {
        ConnectorRegistry().removeConnector(key);
    }
}

void PrinterContext::shutDownLinks() const {
    // Not under the connector operations' lock: a caller holds it while it opens a link, which may
    // be the very call to cut.
    ConnectorRegistry registry;
    for (const QString& key : getConnectorKeys()) {
        // The key may have been removed since the list was copied. A connector that is found stays
        // alive through the cut because the shared pointer holds it.
        if (const std::shared_ptr<Connector> connector = registry.getConnector(key)) {
            if (const auto transport = connector->transport()) {
                apache::thrift::transport::shutdownLink(*transport);
            }
        }
    }
}
