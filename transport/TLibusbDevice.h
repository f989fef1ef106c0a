#ifndef VARNOCK_TLIBUSBDEVICE_H
#define VARNOCK_TLIBUSBDEVICE_H

#include "UsbDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_device_descriptor;
struct libusb_interface_descriptor;

namespace apache {
namespace thrift {
namespace transport {

class LibusbApi;

// What the search for the printer looks for, and what it found.
struct UserDevice {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    uint8_t transferType = 2; // bulk
    libusb_device* device = nullptr;
    libusb_device** deviceList = nullptr; // kept until close: it holds the reference to device
    uint8_t inEndpoint = 0;
    uint8_t outEndpoint = 0;
    uint8_t interfaceNumber = 0;
};

// A printer on the USB bus, found by vendor and product id, serial number and interface class,
// reached over its printer interface's bulk endpoints. Every transfer waits at most its time-out,
// whatever the nonblocking flag says.
class TLibusbDevice : public UsbDevice {
public:
    TLibusbDevice(uint16_t vendorId, uint16_t productId, uint16_t interfaceClass, uint16_t interfaceSubClass,
                  bool nonblocking, uint32_t readTimeoutMs, uint32_t writeTimeoutMs, uint32_t maxRead,
                  uint32_t maxWrite, bool ownsContext);
    // interfaceProtocol 0 accepts any protocol.
    TLibusbDevice(uint16_t vendorId, uint16_t productId, uint16_t interfaceClass, uint16_t interfaceSubClass,
                  uint16_t interfaceProtocol, bool nonblocking, uint32_t readTimeoutMs,
                  uint32_t writeTimeoutMs, uint32_t maxRead, uint32_t maxWrite, bool ownsContext);
    // An empty or null serial accepts the first printer with the ids; otherwise the printer's serial
    // number must equal it (at most 255 characters are kept).
    TLibusbDevice(uint16_t vendorId, uint16_t productId, const char* serial, uint16_t interfaceClass,
                  uint16_t interfaceSubClass, uint16_t interfaceProtocol, bool nonblocking,
                  uint32_t readTimeoutMs, uint32_t writeTimeoutMs, uint32_t maxRead, uint32_t maxWrite,
                  bool ownsContext);
    // As above, over the given libusb calls.
    TLibusbDevice(std::shared_ptr<LibusbApi> api, uint16_t vendorId, uint16_t productId, const char* serial,
                  uint16_t interfaceClass, uint16_t interfaceSubClass, uint16_t interfaceProtocol,
                  bool nonblocking, uint32_t readTimeoutMs, uint32_t writeTimeoutMs, uint32_t maxRead,
                  uint32_t maxWrite, bool ownsContext);
    ~TLibusbDevice() override;

    int open() override;
    int close() override;
    bool isOpen() const override;
    int flush() override { return 0; }
    int64_t read(uint8_t* buf, uint32_t len) override;
    int64_t write(const uint8_t* buf, uint32_t len) override;
    // Bulk IN transfers of a short time-out until one brings nothing.
    void discardInput() override;
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    // Finds the first listed device with the wanted ids and serial and opens it.
    int get_device_descriptor(libusb_device_descriptor& desc, UserDevice& record);
    // Finds the interface with the wanted class, subclass and protocol that has both bulk endpoints.
    int get_device_endpoint(libusb_device_descriptor& desc, UserDevice& record);
    bool match_with_endpoint(const libusb_interface_descriptor& setting, UserDevice& record);

    // One control transfer; returns the bytes moved or a negative libusb error.
    int usbControlTransfer(int requestType, int request, int value, int index, int length,
                           unsigned char* data);

private:
    void release();

    std::shared_ptr<LibusbApi> api_;
    uint16_t vendorId_;
    uint16_t productId_;
    uint16_t interfaceClass_;
    uint16_t interfaceSubClass_;
    uint16_t interfaceProtocol_;
    std::atomic<libusb_device_handle*> handle_{nullptr};
    libusb_context* context_ = nullptr;
    UserDevice selected_;
    uint32_t readTimeoutMs_;
    uint32_t writeTimeoutMs_;
    bool ownsContext_;
    bool claimed_ = false;
    char serial_[256] = {};
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
