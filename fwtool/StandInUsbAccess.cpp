/*
 * Puts a simulated USB printer behind the interface through which the tool scans for printers and
 * opens links. The constructor plugs one device into an in-memory bus, which scan reads and unplug
 * empties. Links come from another path: a device connected to the given host and port, kept in
 * the connector registry under a key. The environment variable decides at run time whether this
 * access replaces the current one.
 */
#include "StandInUsbAccess.h"

#include "ConnectorRegistry.h"
#include "FakeUsbBus.h"
#include "UsbDeviceInfo.h"
#include "UsbIds.h"
#include "UsbStandInDevice.h"

#include <QDebug>
#include <QHostAddress>

namespace {

constexpr uint8_t kPrinterClass = 7;
constexpr uint8_t kPrinterSubclass = 1;
constexpr uint8_t kBidirectional = 2;

} // namespace

StandInUsbAccess::StandInUsbAccess(std::string host, int port, const QString& productId,
                                   const std::string& product)
    : host_(std::move(host)), port_(port), bus_(std::make_shared<FakeUsbBus>()) {
    FakeUsbBus::Device device;
    // Both ids are read as hexadecimal text: "0503" gives 0x0503, which is 1283. Text that is no
    // hex number gives 0.
    device.vendorId = static_cast<uint16_t>(UsbIds::kVendorId.toUInt(nullptr, 16));
    device.productId = static_cast<uint16_t>(productId.toUInt(nullptr, 16));
    device.interfaces = {UsbChannel{0, kPrinterClass, kPrinterSubclass, kBidirectional}};
    device.serial = "SIM" + std::to_string(port);
    device.product = product;
    bus_->plug(device);
}

StandInUsbAccess::~StandInUsbAccess() = default;

QList<UsbDeviceInfo> StandInUsbAccess::scan(const QList<QPair<QString, QString>>& pairs) {
    return scanUsbDevices(pairs, bus_);
}

// Class and subclass enter the key as single characters with those code values, so class 7 adds
// U+0007 and not the digit "7". A key already registered is returned without a new device or a
// higher count.
QString StandInUsbAccess::createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                                             uint16_t interfaceSubclass, bool nonblocking) {
    // The key of the libusb form, so that the link treats both alike.
    const QString key = vid.toUpper() + QLatin1Char(':') + pid.toUpper() + QLatin1Char(':') +
                        QChar(interfaceClass) + QLatin1Char(':') + QChar(interfaceSubclass);
    ConnectorRegistry registry;
    if (registry.getConnector(key)) {
        return key;
    }
    ++connectorsMade_;
    return registry.createUsbConnector(key, makeDevice(nonblocking));
}

std::shared_ptr<apache::thrift::transport::UsbDevice> StandInUsbAccess::makeDevice(bool nonblocking) {
    return std::make_shared<UsbStandInDevice>(host_, port_, nonblocking);
}

void StandInUsbAccess::unplug() {
    bus_->unplugAll();
}

void installStandInUsbAccessFromEnvironment() {
    const QString value = qEnvironmentVariable("QUINTREL_USB_STANDIN");
    if (value.isEmpty()) {
        return;
    }
    const QStringList parts = value.split(QLatin1Char(':'));
    bool ok = false;
    // A missing second part reads as empty text, which leaves ok false.
    const int port = parts.value(1).toInt(&ok);
    if (parts.size() < 2 || !ok) {
        qDebug() << "QUINTREL_USB_STANDIN: expected host:port[:product id]";
        return;
    }
    // A stand-in printer on this computer only: the tool's link is not to be sent elsewhere.
    if (!QHostAddress(parts.at(0)).isLoopback()) {
        qDebug() << "QUINTREL_USB_STANDIN: only a loopback address is taken";
        return;
    }
    const QString productId = parts.size() > 2 ? parts.at(2) : QStringLiteral("0503");
    DeviceLink::setUsbAccess(std::make_shared<StandInUsbAccess>(parts.at(0).toStdString(), port, productId));
}
