/*
 * Passes the scan's USB calls on to libusb and chooses the implementation for a scan that names
 * none. Device calls go through a LibusbApi object, while bus number, port and address queries
 * call libusb-1.0 directly. One slot behind a mutex holds a replacement: install() fills or
 * empties it, and current() reads it and falls back to system(). Results are handed back
 * unchanged, and no forwarder checks its arguments.
 */
#include "UsbScanApi.h"

#include <mutex>

using apache::thrift::transport::LibusbApi;

namespace {

// libusb itself: the device calls through varnock's libusb layer, the bus topology directly.
class SystemUsbScanApi : public UsbScanApi {
public:
    int init(libusb_context** context) override { return libusb_->init(context); }
    void exit(libusb_context* context) override { libusb_->exit(context); }
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list) override {
        return libusb_->getDeviceList(context, list);
    }
    // With unrefDevices non-zero, libusb drops the list's reference on each device, so one needed
    // later must be open or referenced by then.
    void freeDeviceList(libusb_device** list, int unrefDevices) override {
        libusb_->freeDeviceList(list, unrefDevices);
    }
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
        return libusb_->getDeviceDescriptor(device, descriptor);
    }
    int open(libusb_device* device, libusb_device_handle** handle) override {
        return libusb_->open(device, handle);
    }
    void close(libusb_device_handle* handle) override { libusb_->close(handle); }
    int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                 int length) override {
        return libusb_->getStringDescriptorAscii(handle, index, data, length);
    }
    int getConfigDescriptor(libusb_device* device, uint8_t index,
                            libusb_config_descriptor** config) override {
        return libusb_->getConfigDescriptor(device, index, config);
    }
    void freeConfigDescriptor(libusb_config_descriptor* config) override {
        libusb_->freeConfigDescriptor(config);
    }
    int kernelDriverActive(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_->kernelDriverActive(handle, interfaceNumber);
    }
    int detachKernelDriver(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_->detachKernelDriver(handle, interfaceNumber);
    }
    int claimInterface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_->claimInterface(handle, interfaceNumber);
    }
    int releaseInterface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_->releaseInterface(handle, interfaceNumber);
    }
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs) override {
        return libusb_->bulkTransfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
    int clearHalt(libusb_device_handle* handle, unsigned char endpoint) override {
        return libusb_->clearHalt(handle, endpoint);
    }
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned char* data, uint16_t length,
                        unsigned int timeoutMs) override {
        return libusb_->controlTransfer(handle, requestType, request, value, index, data, length, timeoutMs);
    }

    uint8_t getBusNumber(libusb_device* device) override { return libusb_get_bus_number(device); }
    uint8_t getPortNumber(libusb_device* device) override { return libusb_get_port_number(device); }
    // A device at port path 1.4.2 fills ports with 1, 4, 2 and returns 3; a negative result is an
    // error, so test it before using it as a count.
    int getPortNumbers(libusb_device* device, uint8_t* ports, int length) override {
        return libusb_get_port_numbers(device, ports, length);
    }
    uint8_t getDeviceAddress(libusb_device* device) override { return libusb_get_device_address(device); }

private:
    std::shared_ptr<LibusbApi> libusb_ = LibusbApi::system();
};

// The lock guards api; read or replace the pointer only while holding it.
struct InstalledApi {
    std::mutex lock;
    std::shared_ptr<UsbScanApi> api;
};

InstalledApi& installedApi() {
    // Made on first use, so install() also works while other files' globals are still being
    // initialised.
    static InstalledApi installed;
    return installed;
}

} // namespace

std::shared_ptr<UsbScanApi> UsbScanApi::current() {
    InstalledApi& installed = installedApi();
    std::lock_guard<std::mutex> hold(installed.lock);
    // The caller gets its own shared reference, so a later install() cannot destroy an
    // implementation a scan is still using. system() does not take this lock, so calling it here
    // cannot deadlock.
    return installed.api ? installed.api : system();
}

void UsbScanApi::install(std::shared_ptr<UsbScanApi> api) {
    InstalledApi& installed = installedApi();
    std::lock_guard<std::mutex> hold(installed.lock);
    // If the slot held the last reference, the old implementation is destroyed here under the
    // lock; its destructor must not call install() or current(), as the mutex is not recursive.
    installed.api = std::move(api);
}

std::shared_ptr<UsbScanApi> UsbScanApi::system() {
    static const std::shared_ptr<UsbScanApi> api = std::make_shared<SystemUsbScanApi>();
    return api;
}
