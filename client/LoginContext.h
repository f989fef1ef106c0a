#pragma once

#include "UsbDeviceInfo.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class Connector;

// The configuration tool's login state for one printer: who is logged in with which session
// token, how the printer is reached, what is known about it, and which connectors it has made.
class LoginContext : public QObject {
    Q_OBJECT

public:
    static constexpr int kUsbMode = 1;
    static constexpr int kNetworkMode = 2;
    static constexpr int kLocalMode = 3;
    // The printer's RPC port.
    static constexpr int kRpcPort = 9202;

    // The fifth text and the two integers are not kept.
    LoginContext(const QString& userName, const QString& secondText, const QString& token,
                 const QString& host, const QString& fifthText, int, int, int connectMode,
                 QObject* parent = nullptr);
    ~LoginContext() override;

    QString userName() const;
    void setUserName(const QString& userName);
    QString secondText() const;
    void setSecondText(const QString& text);
    // Read afresh by worker threads for every call; guarded.
    QString token() const;
    void setToken(const QString& token);
    QString host() const;
    void setHost(const QString& host);
    QString deviceMac() const;
    void setDeviceMac(const QString& mac);
    QString printerModel() const;
    void setPrinterModel(const QString& model);
    QString firmwareVersion() const;
    void setFirmwareVersion(const QString& version);
    QString serverVersion() const;
    void setServerVersion(const QString& version);
    int connectMode() const;
    void setConnectMode(int mode);
    UsbDeviceInfo usbDevice() const;
    void setUsbDevice(const UsbDeviceInfo& device);
    bool isCompatibilityMode() const;
    void setCompatibilityMode(bool on);
    bool isRawPortOpen() const;
    void setRawPortOpen(bool open);

    // The registry keys of the connectors this context made, in the order first made.
    QStringList connectorKeys() const;

    // The secured connector for the current connection mode, made or found in the registry;
    // empty when no link can be built (a USB record of another driver type, or without channels).
    std::shared_ptr<Connector> createConnector();
    // Removes every recorded connector from the registry; the next createConnector makes new ones.
    void clearConnectors();

    // The printer's FIRMWARE module version, written by the application after each login and read
    // by the printer information page.
    QString firmwareModuleVersion;

private:
    QString usbConnectorKey(const UsbDeviceInfo& device);
    void recordKey(const QString& key);

    // Guards the connector keys during createConnector and clearConnectors.
    mutable std::mutex mutex_;
    // Guards the values below, which the GUI thread writes and other threads read.
    mutable std::mutex valuesLock_;
    QString userName_;
    QString secondText_;
    QString token_;
    QString host_;
    QString deviceMac_;
    QString printerModel_;
    QString firmwareVersion_;
    QString serverVersion_;
    int connectMode_;
    QStringList connectorKeys_;
    bool compatibilityMode_ = false;
    bool rawPortOpen_ = false;
    UsbDeviceInfo usbDevice_;
};

// The one login context of the process, as the configuration tool's application object hands it
// out. The application installs its provider at start and removes it (an empty function) before
// it goes; without a provider the accessor gives a null pointer.
using LoginContextProvider = std::function<QSharedPointer<LoginContext>()>;
void setLoginContextProvider(LoginContextProvider provider);
QSharedPointer<LoginContext> processLoginContext();

// Makes the plain USB connector for a printer record and the interface chosen for it in the
// registry, and returns its key. By default a libusb connector; a test stands a printer of its own
// in for the bus. Process-wide; an empty function restores the default.
using UsbConnectorFactory = std::function<QString(const UsbDeviceInfo& device, const UsbChannel& channel)>;
void setUsbConnectorFactory(UsbConnectorFactory factory);
