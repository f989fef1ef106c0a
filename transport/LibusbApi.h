/*
 * Declares the USB calls as pure virtual functions with libusb's own types and return codes, so a
 * device can be driven by the real library or by a substitute. Calls pair up: init with exit,
 * getDeviceList with freeDeviceList, open with close, claimInterface with releaseInterface. An
 * implementation has to keep libusb's meaning of negative results, because the device code
 * branches on them.
 */
#ifndef VARNOCK_LIBUSBAPI_H
#define VARNOCK_LIBUSBAPI_H

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace apache {
namespace thrift {
namespace transport {

// The libusb calls that TLibusbDevice makes, behind an interface so that tests can stand in for a
// printer (stalls, zero-length packets, time-outs) where no USB hardware is attached.
class LibusbApi {
public:
    // Virtual because implementations are held and destroyed through shared pointers to this base.
    virtual ~LibusbApi();

    // The implementation that calls libusb-1.0.
    static std::shared_ptr<LibusbApi> system();

    virtual int init(libusb_context** context) = 0;
    virtual void exit(libusb_context* context) = 0;
    virtual ssize_t getDeviceList(libusb_context* context, libusb_device*** list) = 0;
    // A non-zero unrefDevices also drops the list's reference to its devices; one that is not open
    // may be gone afterwards.
    virtual void freeDeviceList(libusb_device** list, int unrefDevices) = 0;
    virtual int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) = 0;
    virtual int open(libusb_device* device, libusb_device_handle** handle) = 0;
    virtual void close(libusb_device_handle* handle) = 0;
    virtual int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                         int length) = 0;
    virtual int getConfigDescriptor(libusb_device* device, uint8_t index,
                                    libusb_config_descriptor** config) = 0;
    virtual void freeConfigDescriptor(libusb_config_descriptor* config) = 0;
    // Answers 1 when a kernel driver holds the interface, 0 when none does, and a negative error
    // otherwise.
    virtual int kernelDriverActive(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int detachKernelDriver(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int claimInterface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int releaseInterface(libusb_device_handle* handle, int interfaceNumber) = 0;
    // The top bit of endpoint sets the direction, and a timeoutMs of 0 waits without limit.
    virtual int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                             int length, int* transferred, unsigned int timeoutMs) = 0;
    virtual int clearHalt(libusb_device_handle* handle, unsigned char endpoint) = 0;
    virtual int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                unsigned int timeoutMs) = 0;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
