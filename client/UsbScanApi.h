#pragma once

#include "LibusbApi.h"

#include <cstdint>
#include <memory>

// The libusb calls of the USB printer scan: those of the libusb device, and where a device sits on
// the bus. Tests stand a bus of their own in its place.
class UsbScanApi : public apache::thrift::transport::LibusbApi {
public:
    // The implementation that calls libusb-1.0.
    static std::shared_ptr<UsbScanApi> system();
    // What the scan without an explicit api uses: the installed one, else system(). A test
    // installs a bus of its own for the whole process; an empty pointer restores libusb.
    static std::shared_ptr<UsbScanApi> current();
    static void install(std::shared_ptr<UsbScanApi> api);

    virtual uint8_t getBusNumber(libusb_device* device) = 0;
    virtual uint8_t getPortNumber(libusb_device* device) = 0;
    // The port numbers from the root hub down to the device; their count, or a libusb error.
    virtual int getPortNumbers(libusb_device* device, uint8_t* ports, int length) = 0;
    // The address the bus gave the device when it was plugged in: a new one at every plugging.
    virtual uint8_t getDeviceAddress(libusb_device* device) = 0;
};
