/*
 * Passes calls made through the USB interface straight on to libusb-1.0, with arguments and
 * results unchanged, so libusb's return codes and ownership rules reach the caller as they are.
 * The forwarding object holds no state of its own: contexts, device lists and handles belong to
 * whoever asked for them. One instance is made on the first request and shared by the whole
 * process.
 */
#include "LibusbApi.h"

namespace apache {
namespace thrift {
namespace transport {

namespace {

class SystemLibusbApi : public LibusbApi {
public:
    int init(libusb_context** context) override { return libusb_init(context); }
    void exit(libusb_context* context) override { libusb_exit(context); }
    // On success the count may be 0 and the list must still be freed; a negative result is a
    // libusb error and leaves no list.
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list) override {
        return libusb_get_device_list(context, list);
    }
    void freeDeviceList(libusb_device** list, int unrefDevices) override {
        libusb_free_device_list(list, unrefDevices);
    }
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
        return libusb_get_device_descriptor(device, descriptor);
    }
    int open(libusb_device* device, libusb_device_handle** handle) override {
        return libusb_open(device, handle);
    }
    void close(libusb_device_handle* handle) override { libusb_close(handle); }
    // The result is the number of bytes read or a negative error, and length bounds what is
    // written to data.
    int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                 int length) override {
        return libusb_get_string_descriptor_ascii(handle, index, data, length);
    }
    int getConfigDescriptor(libusb_device* device, uint8_t index,
                            libusb_config_descriptor** config) override {
        return libusb_get_config_descriptor(device, index, config);
    }
    void freeConfigDescriptor(libusb_config_descriptor* config) override {
        libusb_free_config_descriptor(config);
    }
    int kernelDriverActive(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_kernel_driver_active(handle, interfaceNumber);
    }
    int detachKernelDriver(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_detach_kernel_driver(handle, interfaceNumber);
    }
    int claimInterface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_claim_interface(handle, interfaceNumber);
    }
    int releaseInterface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_release_interface(handle, interfaceNumber);
    }
    // Transferred can be above 0 although the result is an error such as a time-out, so callers
    // look at both.
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs) override {
        return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
    int clearHalt(libusb_device_handle* handle, unsigned char endpoint) override {
        return libusb_clear_halt(handle, endpoint);
    }
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned char* data, uint16_t length,
                        unsigned int timeoutMs) override {
        return libusb_control_transfer(handle, requestType, request, value, index, data, length, timeoutMs);
    }
};

} // namespace

// Defined out of line, which gives the interface's virtual table one home in this source file.
LibusbApi::~LibusbApi() = default;

std::shared_ptr<LibusbApi> LibusbApi::system() {
    // A function-local static is initialised once even when several threads arrive together;
    // callers then receive copies of the same shared pointer.
    static const auto api = std::make_shared<SystemLibusbApi>();
    return api;
}

} // namespace transport
} // namespace thrift
} // namespace apache
