#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

class Connector;

namespace apache {
namespace thrift {
namespace transport {
class UsbDevice;
} // namespace transport
} // namespace thrift
} // namespace apache

// Two registered connectors looked up together under one key.
class ConnectorContext {
public:
    ConnectorContext() = default;
    ConnectorContext(std::shared_ptr<Connector> first, std::shared_ptr<Connector> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    std::shared_ptr<Connector> first() const { return first_; }
    std::shared_ptr<Connector> second() const { return second_; }
    void setFirst(std::shared_ptr<Connector> connector) { first_ = std::move(connector); }
    void setSecond(std::shared_ptr<Connector> connector) { second_ = std::move(connector); }

private:
    std::shared_ptr<Connector> first_;
    std::shared_ptr<Connector> second_;
};

// A cheap handle on the process-wide table of connectors, keyed by a connection text, so that
// every caller who asks for the same printer link gets the same connector and with it the same
// use lock. Connectors are made on first request and kept until an owner removes their key. One
// process-wide lock guards the table, whichever handle and thread use it.
class ConnectorRegistry {
public:
    ConnectorRegistry() = default;
    ~ConnectorRegistry() = default;
    ConnectorRegistry(const ConnectorRegistry&) = delete;
    ConnectorRegistry& operator=(const ConnectorRegistry&) = delete;

    // The keys of the two libusb forms, for a stand-in device that is to be found like them.
    static QString usbKey(const QString& vid, const QString& pid, const QString& serial,
                          uint16_t interfaceClass, uint16_t interfaceSubclass);
    static QString usbKey(const QString& vid, const QString& pid, uint16_t interfaceClass,
                          uint16_t interfaceSubclass);

    // Key: host ":" port.
    QString createSocketConnector(const QString& host, int port);
    // Key: innerKey "|" keyHex; the empty key when innerKey is not registered or keyHex gives
    // fewer than 16 key bytes. A connector made here takes reply frames of maxFrameSize at most
    // (0: the transport's own limit); one registered already keeps what it was made with.
    QString createSafeConnector(const QString& innerKey, const QString& keyHex, uint32_t maxFrameSize = 0);
    // Key: upper-cased vid ":" upper-cased pid ":" serial, then class ":" subclass in decimal.
    QString createUsbConnector(const QString& vid, const QString& pid, const QString& serial,
                               uint16_t interfaceClass, uint16_t interfaceSubclass, bool nonblocking);
    // The firmware tool's form, without a serial number. Key: upper-cased vid ":" upper-cased pid
    // ":" the character whose code is the class ":" the character whose code is the subclass.
    QString createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                               uint16_t interfaceSubclass, bool nonblocking);
    // Key: the device path.
    QString createUsbConnector(const QString& devicePath, bool nonblocking);
    // Key: the given key; a USB connector over any device, such as a stand-in printer.
    QString createUsbConnector(const QString& key,
                               std::shared_ptr<apache::thrift::transport::UsbDevice> device);

    // Enters a connector made elsewhere (a stand-in device, for one) under key unless the key is
    // registered; the empty key for an empty key or connector.
    QString registerConnector(const QString& key, std::shared_ptr<Connector> connector);

    // Empty when the key is absent.
    std::shared_ptr<Connector> getConnector(const QString& key) const;
    // The connector lives on while others hold it; the last holder's drop closes its link.
    void removeConnector(const QString& key);

    // The pair under firstKey "&" secondKey in this handle's own table, made when both are
    // registered; empty otherwise.
    std::shared_ptr<ConnectorContext> getContext(const QString& firstKey, const QString& secondKey);

private:
    QMap<QString, std::shared_ptr<ConnectorContext>> contexts_;
};
