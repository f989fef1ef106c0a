#pragma once

#include "UsbDeviceInfo.h"
#include "UsbScanApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A USB bus for the scan: the devices a test plugs in, with their descriptors, place on the bus
// and strings. It counts the openings of each device.
class FakeUsbBus : public UsbScanApi {
public:
    struct Device {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint8_t bus = 1;
        std::vector<uint8_t> ports{1};
        // 0: the bus gives the next free address when the device is plugged in.
        uint8_t address = 0;
        std::vector<UsbChannel> interfaces;
        std::string serial;
        std::string manufacturer = "OZMIRA";
        std::string product = "OZMIRA TW4462dn";
        bool descriptorFails = false;
        bool configFails = false;
        bool openFails = false;
        int openings = 0;
    };

    // Plugs a device in and returns it, so that the test can change it later.
    Device& plug(Device device);
    void unplugAll() { devices_.clear(); }
    void failList(bool fail) { listFails_ = fail; }

    int init(libusb_context**) override { return initResult; }
    void exit(libusb_context*) override {}
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list) override;
    void freeDeviceList(libusb_device** list, int unrefDevices) override;
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override;
    int open(libusb_device* device, libusb_device_handle** handle) override;
    void close(libusb_device_handle*) override {}
    int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                 int length) override;
    int getConfigDescriptor(libusb_device* device, uint8_t index, libusb_config_descriptor** config) override;
    void freeConfigDescriptor(libusb_config_descriptor* config) override;
    int kernelDriverActive(libusb_device_handle*, int) override { return 0; }
    int detachKernelDriver(libusb_device_handle*, int) override { return 0; }
    int claimInterface(libusb_device_handle*, int) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    int releaseInterface(libusb_device_handle*, int) override { return 0; }
    int bulkTransfer(libusb_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int) override {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    int clearHalt(libusb_device_handle*, unsigned char) override { return 0; }
    int controlTransfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t,
                        unsigned int) override {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    uint8_t getBusNumber(libusb_device* device) override { return of(device).bus; }
    uint8_t getPortNumber(libusb_device* device) override { return of(device).ports.back(); }
    int getPortNumbers(libusb_device* device, uint8_t* ports, int length) override;
    uint8_t getDeviceAddress(libusb_device* device) override { return of(device).address; }

    int initResult = 0;

private:
    struct Config {
        libusb_config_descriptor config{};
        std::vector<libusb_interface> interfaces;
        std::vector<libusb_interface_descriptor> settings;
    };

    static Device& of(libusb_device* device) { return *reinterpret_cast<Device*>(device); }
    static Device& of(libusb_device_handle* handle) { return *reinterpret_cast<Device*>(handle); }

    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<libusb_device*> list_;
    std::map<libusb_config_descriptor*, std::unique_ptr<Config>> configs_;
    bool listFails_ = false;
    uint8_t lastAddress_ = 0;
};

// The (vid, pid) pairs of the maker's models, as the login dialog builds them.
QList<QPair<QString, QString>> makerIds();
// A printer of the maker with three interfaces, the printer interface last.
FakeUsbBus::Device makerPrinter(uint16_t productId, std::vector<uint8_t> ports, const std::string& serial);
