/*
 * Scans the USB bus for printers with given vendor and product ids and keeps the result in one
 * list for the process. A scan starts from a copy of that list with every entry marked stale,
 * clears the mark on those it meets again, opens and adds new ones, drops what is still stale and
 * then stores the outcome. Readers get copies through usbDevices. All bus access goes through
 * UsbScanApi, and initUsb has to succeed before the first scan, since both use libusb's default
 * context.
 */
#include "UsbDeviceInfo.h"

#include "UsbScanApi.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <mutex>

namespace {

// The maker's name as the printers put it before the model in their product string.
const QString kMakerPrefix = QStringLiteral("OZMIRA ");
constexpr int kStringBufferSize = 256;
// USB 3.0 allows seven tiers of hubs.
constexpr int kMaxPortDepth = 7;

QList<UsbDeviceInfo>& deviceList() {
    static QList<UsbDeviceInfo> list;
    return list;
}

// Guards the list itself, never a scan: a scan works on a copy of its own and puts it in place whole,
// so that a reader on a window's thread neither waits on the bus nor sees a list half made. A
// standard mutex, which the thread checker sees (QMutex locks inside Qt's own library).
std::mutex& deviceListMutex() {
    static std::mutex mutex;
    return mutex;
}

// A list of its own, shared with no other thread: a list shared between threads decides on its
// copy-on-write with a relaxed look at its count, which orders nothing.
QList<UsbDeviceInfo> copyOf(const QList<UsbDeviceInfo>& list) {
    QList<UsbDeviceInfo> copy;
    copy.reserve(list.size());
    for (const UsbDeviceInfo& device : list) {
        copy.append(device);
    }
    return copy;
}

QString stringDescriptor(UsbScanApi& api, libusb_device_handle* handle, uint8_t index) {
    unsigned char buffer[kStringBufferSize] = {};
    // Index 0 is USB's way of saying that the device has no such string, so it isn't asked for. A
    // failed read gives an empty text too, and the printer is still listed.
    if (index == 0 || api.getStringDescriptorAscii(handle, index, buffer, kStringBufferSize) < 0) {
        return QString();
    }
    buffer[kStringBufferSize - 1] = 0;
    return QString::fromLatin1(reinterpret_cast<const char*>(buffer));
}

// Frees the configuration descriptor on every way out.
class ConfigDescriptor {
public:
    ConfigDescriptor(UsbScanApi& api, libusb_device* device) : api_(api) {
        // Asks for the first configuration, index 0. On failure get() returns null and the
        // destructor frees nothing, so callers must test get() before use.
        if (api_.getConfigDescriptor(device, 0, &config_) != LIBUSB_SUCCESS) {
            config_ = nullptr;
        }
    }
    ~ConfigDescriptor() {
        if (config_ != nullptr) {
            api_.freeConfigDescriptor(config_);
        }
    }
    // A copy would free the same descriptor a second time.
    ConfigDescriptor(const ConfigDescriptor&) = delete;
    ConfigDescriptor& operator=(const ConfigDescriptor&) = delete;
    const libusb_config_descriptor* get() const { return config_; }

private:
    UsbScanApi& api_;
    libusb_config_descriptor* config_ = nullptr;
};

// Owns the device array that libusb allocates, so that each return from a scan frees it.
class DeviceListHold {
public:
    explicit DeviceListHold(UsbScanApi& api) : api_(api) {}
    ~DeviceListHold() {
        if (list != nullptr) {
            // The 1 also drops the list's reference on each device, so no libusb_device pointer
            // taken from the array may be used once this object is gone.
            api_.freeDeviceList(list, 1);
        }
    }
    DeviceListHold(const DeviceListHold&) = delete;
    DeviceListHold& operator=(const DeviceListHold&) = delete;
    // Public because getDeviceList writes the array's address straight into it; null means there
    // is nothing to free.
    libusb_device** list = nullptr;

private:
    UsbScanApi& api_;
};

} // namespace

QString UsbDeviceInfo::portPath() const {
    QStringList parts;
    for (uint8_t port : portPath_) {
        // Ports 1, 4 and 2 become "1.4.2"; a device without a port path gives an empty text.
        parts << QString::number(port);
    }
    return parts.join(QLatin1Char('.'));
}

QString UsbDeviceInfo::displayName() const {
    return manufacturer_ + QLatin1Char('-') + product_;
}

// Compares only what a scan learns without opening the device. The serial number and names are
// left out because a record just found doesn't have them yet and would never equal a listed one. A
// device that comes back under a new address counts as a new one.
bool UsbDeviceInfo::operator==(const UsbDeviceInfo& other) const {
    return busNumber_ == other.busNumber_ && portNumber_ == other.portNumber_ &&
           portPath_ == other.portPath_ && address_ == other.address_ && vid_ == other.vid_ &&
           pid_ == other.pid_;
}

bool initUsb() {
    return initUsb(UsbScanApi::system());
}

bool exitUsb() {
    return exitUsb(UsbScanApi::system());
}

bool initUsb(const std::shared_ptr<UsbScanApi>& api) {
    try {
        // The null context is libusb's default one, shared by the process.
        const int result = api->init(nullptr);
        if (result < 0) {
            qDebug() << "failed to init USB, error code : " << result;
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool exitUsb(const std::shared_ptr<UsbScanApi>& api) {
    try {
        api->exit(nullptr);
        return true;
    } catch (const std::exception&) {
        qDebug() << "libusb_exit failed!";
        return false;
    }
}

QList<UsbDeviceInfo> scanUsbDevices(QList<QPair<QString, QString>> ids) {
    return scanUsbDevices(std::move(ids), UsbScanApi::current());
}

QList<UsbDeviceInfo> scanUsbDevices(QList<QPair<QString, QString>> ids,
                                    const std::shared_ptr<UsbScanApi>& api) {
    // Work on a copy marked stale: an entry has to be met on the bus in this scan to keep its
    // place.
    QList<UsbDeviceInfo> known = usbDevices();
    for (UsbDeviceInfo& device : known) {
        device.stale_ = true;
    }

    DeviceListHold devices(*api);
    const ssize_t count = api->getDeviceList(nullptr, &devices.list);
    if (count < 0) {
        qDebug() << "failed to get device list, error code : " << count;
        // The stored list stays untouched when the bus can't be listed; the caller gets the
        // earlier entries, still marked stale.
        return known;
    }

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = devices.list[i];
        libusb_device_descriptor descriptor{};
        if (api->getDeviceDescriptor(device, &descriptor) != LIBUSB_SUCCESS) {
            continue;
        }
        UsbDeviceInfo found;
        found.busNumber_ = api->getBusNumber(device);
        found.portNumber_ = api->getPortNumber(device);
        found.address_ = api->getDeviceAddress(device);
        uint8_t ports[kMaxPortDepth] = {};
        const int depth = api->getPortNumbers(device, ports, kMaxPortDepth);
        // An error code is negative, so the loop doesn't run and the path stays empty.
        for (int p = 0; p < depth; ++p) {
            found.portPath_.append(ports[p]);
        }
        // The ids are compared as text, so the caller's must have the same form: 0x4b8 becomes
        // "04b8", which neither "4b8" nor "04B8" matches.
        found.vid_ = QString::asprintf("%04x", descriptor.idVendor);
        found.pid_ = QString::asprintf("%04x", descriptor.idProduct);
        const bool wanted = std::any_of(ids.cbegin(), ids.cend(), [&](const QPair<QString, QString>& id) {
            return id.first == found.vid_ && id.second == found.pid_;
        });
        if (!wanted) {
            continue;
        }
        found.driverType_ = UsbDeviceInfo::kLibusbDriver;
        found.stale_ = false;
        found.nonblocking_ = true;

        // A printer already listed is recognised without being opened again.
        const auto same = std::find_if(known.begin(), known.end(), [&](const UsbDeviceInfo& listed) {
            // The stale test lets each earlier entry be claimed once, and passes over entries that
            // this scan has added itself.
            return listed.stale_ && listed == found;
        });
        if (same != known.end()) {
            // The listed entry stays with the strings and channels read when it was first opened;
            // found is thrown away.
            same->stale_ = false;
            continue;
        }

        {
            // The inner block frees the descriptor before the device is opened. A device whose
            // descriptor can't be read isn't stored, so the next scan tries it afresh.
            const ConfigDescriptor config(*api, device);
            if (config.get() == nullptr) {
                continue;
            }
            for (int n = 0; n < config.get()->bNumInterfaces; ++n) {
                const libusb_interface& interface = config.get()->interface[n];
                if (interface.num_altsetting < 1) {
                    continue;
                }
                // Only the first alternate setting counts, one channel per interface; the check
                // above makes sure that element 0 exists.
                const libusb_interface_descriptor& setting = interface.altsetting[0];
                found.channels_.append(UsbChannel{setting.bInterfaceNumber, setting.bInterfaceClass,
                                                  setting.bInterfaceSubClass, setting.bInterfaceProtocol});
            }
        }

        libusb_device_handle* handle = nullptr;
        const int opened = api->open(device, &handle);
        if (opened != LIBUSB_SUCCESS) {
            qDebug() << "libusb" << found.vid_ << found.pid_ << "open failed : " << opened;
            // Nothing is stored for a device that can't be opened, for example for want of
            // permission, so every later scan tries again.
            continue;
        }
        found.serialNumber_ = stringDescriptor(*api, handle, descriptor.iSerialNumber);
        found.manufacturer_ = stringDescriptor(*api, handle, descriptor.iManufacturer);
        // remove takes out every occurrence of the prefix, not just a leading one, and is
        // case-sensitive.
        found.product_ = stringDescriptor(*api, handle, descriptor.iProduct).remove(kMakerPrefix);
        api->close(handle);
        known.append(found);
    }

    // Runs from the back, because removing an entry shifts those behind it: taking out index 1
    // moves index 2 to 1, which a forward loop would then skip.
    for (int i = known.size() - 1; i >= 0; --i) {
        if (known.at(i).stale_) {
            known.removeAt(i);
        }
    }
    const std::lock_guard<std::mutex> hold(deviceListMutex());
    // The caller receives known itself, so the stored list must be a separate copy. The lock is
    // taken only now, after all bus access.
    deviceList() = copyOf(known);
    return known;
}

QList<UsbDeviceInfo> usbDevices() {
    const std::lock_guard<std::mutex> hold(deviceListMutex());
    // The copy is complete before the lock is released, so the caller can use it without locking.
    return copyOf(deviceList());
}
