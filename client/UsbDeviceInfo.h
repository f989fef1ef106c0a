#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

class UsbScanApi;

// One interface of a USB printer, from the first alternate setting of configuration 0.
struct UsbChannel {
    uint8_t interfaceNumber = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;

    bool operator==(const UsbChannel& other) const {
        return interfaceNumber == other.interfaceNumber && interfaceClass == other.interfaceClass &&
               interfaceSubClass == other.interfaceSubClass && interfaceProtocol == other.interfaceProtocol;
    }
};

// A printer found on the USB bus. Two records are the same plugged-in device when they sit at the
// same place on the bus (bus number and port path) under the same bus address with the same ids: a
// printer swapped for another on the same port gets a new address, and is read anew.
class UsbDeviceInfo {
public:
    // Reached through libusb: the only kind the scan records.
    static constexpr int kLibusbDriver = 2;

    UsbDeviceInfo() = default;

    uint8_t busNumber() const { return busNumber_; }
    uint8_t portNumber() const { return portNumber_; }
    // The port numbers from the root hub down, as "1.4.2"; the hub's own port number alone would
    // not tell two printers on two hubs apart.
    QString portPath() const;
    QString vid() const { return vid_; }
    QString pid() const { return pid_; }
    QString manufacturer() const { return manufacturer_; }
    QString product() const { return product_; }
    QString serialNumber() const { return serialNumber_; }
    int driverType() const { return driverType_; }
    QList<UsbChannel> channels() const { return channels_; }
    bool isStale() const { return stale_; }
    bool isNonblocking() const { return nonblocking_; }

    // Manufacturer "-" product.
    QString displayName() const;

    bool operator==(const UsbDeviceInfo& other) const;

private:
    friend QList<UsbDeviceInfo> scanUsbDevices(QList<QPair<QString, QString>> ids,
                                               const std::shared_ptr<UsbScanApi>& api);

    uint8_t busNumber_ = 0;
    uint8_t portNumber_ = 0;
    QVector<uint8_t> portPath_;
    uint8_t address_ = 0;
    QString vid_;
    QString pid_;
    QString manufacturer_;
    QString product_;
    QString serialNumber_;
    int driverType_ = 0;
    QList<UsbChannel> channels_;
    bool stale_ = true;
    bool nonblocking_ = false;
};

// libusb's default context, once per program: before the first scan and after the last.
bool initUsb();
bool exitUsb();
bool initUsb(const std::shared_ptr<UsbScanApi>& api);
bool exitUsb(const std::shared_ptr<UsbScanApi>& api);

// Updates the process-wide list of supported printers on the bus from (vid, pid) pairs of four
// lower-case hexadecimal digits, and returns a copy of it. Any thread may scan or read the list.
// Without an api, the scan goes through UsbScanApi::current().
QList<UsbDeviceInfo> scanUsbDevices(QList<QPair<QString, QString>> ids);
QList<UsbDeviceInfo> scanUsbDevices(QList<QPair<QString, QString>> ids,
                                    const std::shared_ptr<UsbScanApi>& api);
// A copy of the process-wide list.
QList<UsbDeviceInfo> usbDevices();
