#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class Connector;
class UsbDeviceInfo;

// How the tool reaches the USB bus: the scan and the registry's USB connector. The system's
// libusb by default; a test or a stand-in printer puts its own in place.
class UsbAccess {
public:
    virtual ~UsbAccess() = default;
    virtual bool init();
    virtual bool exit();
    // Updates and returns the process-wide list of matching devices.
    virtual QList<UsbDeviceInfo> scan(const QList<QPair<QString, QString>>& pairs);
    // Registers (unless present) the USB connector of the printer and returns its registry key.
    virtual QString createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                                       uint16_t interfaceSubclass, bool nonblocking);
};

// The one printer the tool works on: which USB device it is, the connectors made for it and its
// SERVER version. Every RPC call of the tool takes its connector from here.
class DeviceLink {
public:
    struct LinkSettings {
        QString host;
        int port = 0;
        QString vidPid;
        QString modelName;
        QStringList connectorKeys;
    };

    static DeviceLink* instance();
    static void setUsbAccess(std::shared_ptr<UsbAccess> access);
    static std::shared_ptr<UsbAccess> usbAccess();

    // Binds the link to one scanned device; a device without interfaces changes nothing.
    static void bindUsbDevice(const UsbDeviceInfo& device);

    // The SM4-secured connector of the bound printer, built on first use; empty when none can be.
    std::shared_ptr<Connector> connector();
    // Removes every connector this link made from the registry.
    void resetConnectors();

    QString vidPid() const;
    void setVidPid(const QString& vidPid);
    QString modelName() const;
    void setModelName(const QString& name);
    int modelType() const;
    void setModelType(int type);
    uint16_t interfaceClass() const;
    void setInterfaceClass(uint16_t value);
    uint16_t interfaceSubclass() const;
    void setInterfaceSubclass(uint16_t value);
    bool isUsbMode() const;
    void setUsbMode(bool usb);
    QString serverVersion() const;
    void setServerVersion(const QString& version);
    QStringList connectorKeys() const;
    void setLinkSettings(const LinkSettings& settings);

private:
    DeviceLink() = default;

    // The GUI thread binds, a worker calls; each field access is short and locked.
    mutable std::mutex lock_;
    QString host_;
    int port_ = 0;
    QString vidPid_;
    QString modelName_;
    QStringList connectorKeys_;
    uint16_t interfaceClass_ = 0;
    uint16_t interfaceSubclass_ = 0;
    bool usbMode_ = true;
    int modelType_ = 0;
    QString serverVersion_;
};

// The tool's libusb lifetime, through the link's USB access.
bool initToolUsb();
bool exitToolUsb();
// Rescans USB with the configured ids and rebinds the link to the first printer found.
void refreshDeviceLink();
// Scans with the configured ids and binds the first printer found (start-up).
void bindFirstUsbPrinter();
