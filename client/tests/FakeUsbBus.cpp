/*
 * Answers the scan's libusb calls from records in memory, so a test decides what is on the bus and
 * which calls fail. The opaque libusb pointers are the addresses of the Device records themselves,
 * and of() turns a device or handle pointer back into its record. Failure flags and fields are
 * read at each call, so a change made after plugging shows in the next answer. Pointers given out
 * hold until unplugAll() destroys the records.
 */
#include "FakeUsbBus.h"

#include "UsbIds.h"

#include <cstring>

FakeUsbBus::Device& FakeUsbBus::plug(Device device) {
    // The counter goes from 0 to 1, from 126 to 127, and from 127 back to 1 (127 % 127 + 1), so it
    // never yields 0. An address set by the test is kept and leaves the counter alone.
    if (device.address == 0) {
        // As a bus does: addresses 1 to 127, a new one at every plugging.
        lastAddress_ = static_cast<uint8_t>(lastAddress_ % 127 + 1);
        device.address = lastAddress_;
    }
    // Each record has its own allocation, so the returned reference and the pointers made from it
    // survive growth of the vector.
    devices_.push_back(std::make_unique<Device>(std::move(device)));
    return *devices_.back();
}

ssize_t FakeUsbBus::getDeviceList(libusb_context*, libusb_device*** list) {
    if (listFails_) {
        return LIBUSB_ERROR_NO_MEM;
    }
    // The array belongs to the bus and is refilled here, so a new call invalidates the list from
    // the previous one, and freeDeviceList() has nothing to release.
    list_.clear();
    for (const auto& device : devices_) {
        list_.push_back(reinterpret_cast<libusb_device*>(device.get()));
    }
    // The closing null is not counted: two devices give three entries and a result of 2.
    list_.push_back(nullptr);
    *list = list_.data();
    return static_cast<ssize_t>(devices_.size());
}

void FakeUsbBus::freeDeviceList(libusb_device**, int) {}

int FakeUsbBus::getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    const Device& fake = of(device);
    if (fake.descriptorFails) {
        return LIBUSB_ERROR_IO;
    }
    *descriptor = libusb_device_descriptor{};
    descriptor->idVendor = fake.vendorId;
    descriptor->idProduct = fake.productId;
    // Index 0 means the device has no such string; 1, 2 and 3 are the indexes
    // getStringDescriptorAscii() answers.
    descriptor->iSerialNumber = fake.serial.empty() ? 0 : 1;
    descriptor->iManufacturer = 2;
    descriptor->iProduct = 3;
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::open(libusb_device* device, libusb_device_handle** handle) {
    Device& fake = of(device);
    // Counted before the failure check, so refused openings count too.
    ++fake.openings;
    if (fake.openFails) {
        return LIBUSB_ERROR_ACCESS;
    }
    *handle = reinterpret_cast<libusb_device_handle*>(device);
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                         int length) {
    const Device& fake = of(handle);
    const std::string* text = index == 1 ? &fake.serial : index == 2 ? &fake.manufacturer : &fake.product;
    // The closing zero must fit as well: an 8-character serial needs a length of 9, yet the result
    // is 8.
    if (index < 1 || index > 3 || static_cast<int>(text->size()) >= length) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::memcpy(data, text->c_str(), text->size() + 1);
    return static_cast<int>(text->size());
}

int FakeUsbBus::getConfigDescriptor(libusb_device* device, uint8_t, libusb_config_descriptor** config) {
    const Device& fake = of(device);
    if (fake.configFails) {
        return LIBUSB_ERROR_IO;
    }
    auto made = std::make_unique<Config>();
    // Both vectors get their final size before addresses into them are taken; growing them later
    // would leave altsetting or interface dangling.
    made->settings.resize(fake.interfaces.size());
    made->interfaces.resize(fake.interfaces.size());
    for (size_t i = 0; i < fake.interfaces.size(); ++i) {
        libusb_interface_descriptor& setting = made->settings[i];
        setting = libusb_interface_descriptor{};
        setting.bInterfaceNumber = fake.interfaces[i].interfaceNumber;
        setting.bInterfaceClass = fake.interfaces[i].interfaceClass;
        setting.bInterfaceSubClass = fake.interfaces[i].interfaceSubClass;
        setting.bInterfaceProtocol = fake.interfaces[i].interfaceProtocol;
        made->interfaces[i].altsetting = &setting;
        made->interfaces[i].num_altsetting = 1;
    }
    made->config.bNumInterfaces = static_cast<uint8_t>(fake.interfaces.size());
    made->config.interface = made->interfaces.data();
    *config = &made->config;
    // The key is the address inside the heap object, which stays put when its owner moves into the
    // map. freeConfigDescriptor() finds it by that address and frees the arrays with it.
    configs_[&made->config] = std::move(made);
    return LIBUSB_SUCCESS;
}

void FakeUsbBus::freeConfigDescriptor(libusb_config_descriptor* config) {
    configs_.erase(config);
}

int FakeUsbBus::getPortNumbers(libusb_device* device, uint8_t* ports, int length) {
    const Device& fake = of(device);
    if (static_cast<int>(fake.ports.size()) > length) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::memcpy(ports, fake.ports.data(), fake.ports.size());
    return static_cast<int>(fake.ports.size());
}

QList<QPair<QString, QString>> makerIds() {
    QList<QPair<QString, QString>> ids;
    for (const QString& pid : UsbIds::productIds()) {
        ids.append(qMakePair(UsbIds::kVendorId, pid));
    }
    return ids;
}

FakeUsbBus::Device makerPrinter(uint16_t productId, std::vector<uint8_t> ports, const std::string& serial) {
    FakeUsbBus::Device device;
    // The id is kept as hexadecimal text, hence base 16.
    device.vendorId = static_cast<uint16_t>(UsbIds::kVendorId.toUInt(nullptr, 16));
    device.productId = productId;
    device.ports = std::move(ports);
    device.serial = serial;
    // Printer class 7; the maker's RPC interface is vendor-specific (255).
    device.interfaces = {UsbChannel{0, 7, 1, 2}, UsbChannel{1, 8, 6, 80}, UsbChannel{2, 255, 0, 0}};
    return device;
}
