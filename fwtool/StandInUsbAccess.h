#pragma once

#include "DeviceLink.h"

#include <memory>
#include <string>

class FakeUsbBus;

namespace apache {
namespace thrift {
namespace transport {
class UsbDevice;
} // namespace transport
} // namespace thrift
} // namespace apache

// A USB printer where none is attached: the scan finds one printer of the maker, and its link is
// printer-sim's raw port, which answers the in-band RPC stream as a printer on USB does.
class StandInUsbAccess : public UsbAccess {
public:
    StandInUsbAccess(std::string host, int port, const QString& productId = QStringLiteral("0503"),
                     const std::string& product = "OZMIRA TX4460dn");
    ~StandInUsbAccess() override;

    bool init() override { return true; }
    bool exit() override { return true; }
    QList<UsbDeviceInfo> scan(const QList<QPair<QString, QString>>& pairs) override;
    QString createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                               uint16_t interfaceSubclass, bool nonblocking) override;

    // Takes the printer out of the bus (a printer unplugged).
    void unplug();

    // How many links were made for the printer.
    int connectorsMade() const { return connectorsMade_; }

protected:
    // The device under one new link: a connection to the raw port.
    virtual std::shared_ptr<apache::thrift::transport::UsbDevice> makeDevice(bool nonblocking);

private:
    std::string host_;
    int port_;
    std::shared_ptr<FakeUsbBus> bus_;
    int connectorsMade_ = 0;
};

// QUINTREL_USB_STANDIN=host:port[:product id], host a loopback address, puts a stand-in printer in
// place of the USB bus.
void installStandInUsbAccessFromEnvironment();
