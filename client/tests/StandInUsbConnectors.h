#pragma once

#include "ConnectorRegistry.h"
#include "LoginContext.h"
#include "UsbStandInDevice.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// For its life, the login context's USB connectors carry the in-band stream to printer-sim's raw
// port instead of a libusb device; they are registered under the key of the libusb form, so that
// the context records, reuses and removes them alike. Link with printer-sim-usb.
class StandInUsbConnectors {
public:
    StandInUsbConnectors(std::string host, int rawPort) : host_(std::move(host)), rawPort_(rawPort) {
        setUsbConnectorFactory([this](const UsbDeviceInfo& device, const UsbChannel& channel) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                channels_.push_back(channel);
            }
            const QString key = ConnectorRegistry::usbKey(device.vid(), device.pid(), device.serialNumber(),
                                                          channel.interfaceClass, channel.interfaceSubClass);
            ConnectorRegistry registry;
            if (registry.getConnector(key)) {
                return key;
            }
            ++made_;
            const QString made = registry.createUsbConnector(
                key, std::make_shared<UsbStandInDevice>(host_, rawPort_, device.isNonblocking()));
            std::lock_guard<std::mutex> hold(lock_);
            connectors_.push_back(registry.getConnector(made));
            return made;
        });
    }
    ~StandInUsbConnectors() { setUsbConnectorFactory({}); }
    StandInUsbConnectors(const StandInUsbConnectors&) = delete;
    StandInUsbConnectors& operator=(const StandInUsbConnectors&) = delete;

    // How many connectors were made, and the interface each request chose.
    int made() const { return made_; }
    // Every connector made; one that has expired has closed its link.
    std::vector<std::weak_ptr<Connector>> connectors() const {
        std::lock_guard<std::mutex> hold(lock_);
        return connectors_;
    }
    std::vector<UsbChannel> channels() const {
        std::lock_guard<std::mutex> hold(lock_);
        return channels_;
    }

private:
    const std::string host_;
    const int rawPort_;
    std::atomic<int> made_{0};
    mutable std::mutex lock_;
    std::vector<UsbChannel> channels_;
    std::vector<std::weak_ptr<Connector>> connectors_;
};
