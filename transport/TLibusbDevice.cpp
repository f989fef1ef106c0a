/*
 * Finds a USB device by vendor, product and optionally serial number, claims an interface of it
 * that has bulk endpoints in both directions, and moves bytes over them. Opening fills a selection
 * record step by step, and a failure after the context is made goes through the same release as
 * closing does. Reads, writes and control requests take the current handle once at their start,
 * clear a stalled endpoint and try again a limited number of times. The calls go through a
 * replaceable interface to libusb.
 */
#include "TLibusbDevice.h"

#include "LibusbApi.h"

#include <thrift/Thrift.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace apache {
namespace thrift {
namespace transport {

namespace {

using Clock = std::chrono::steady_clock;

// Stalls one call takes before it gives up: the first four are cleared and tried again, the fifth
// ends the call.
constexpr int kMaxPipeErrors = 5;
// The top bit of an endpoint address gives its direction as seen from the host: 0x81 is an input,
// 0x02 an output.
constexpr uint8_t kEndpointDirectionIn = 0x80;
constexpr uint8_t kTransferTypeMask = 0x03;

// Keeps fractions of a millisecond: 1,500,000 ns becomes 0.0015 s and then 1.5 ms.
double elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count() / 1e9 * 1000;
}

} // namespace

// Passes no serial number and protocol 0, so neither narrows the search.
TLibusbDevice::TLibusbDevice(uint16_t vendorId, uint16_t productId, uint16_t interfaceClass,
                             uint16_t interfaceSubClass, bool nonblocking, uint32_t readTimeoutMs,
                             uint32_t writeTimeoutMs, uint32_t maxRead, uint32_t maxWrite, bool ownsContext)
    : TLibusbDevice(LibusbApi::system(), vendorId, productId, nullptr, interfaceClass, interfaceSubClass, 0,
                    nonblocking, readTimeoutMs, writeTimeoutMs, maxRead, maxWrite, ownsContext) {}

TLibusbDevice::TLibusbDevice(uint16_t vendorId, uint16_t productId, uint16_t interfaceClass,
                             uint16_t interfaceSubClass, uint16_t interfaceProtocol, bool nonblocking,
                             uint32_t readTimeoutMs, uint32_t writeTimeoutMs, uint32_t maxRead,
                             uint32_t maxWrite, bool ownsContext)
    : TLibusbDevice(LibusbApi::system(), vendorId, productId, nullptr, interfaceClass, interfaceSubClass,
                    interfaceProtocol, nonblocking, readTimeoutMs, writeTimeoutMs, maxRead, maxWrite,
                    ownsContext) {}

TLibusbDevice::TLibusbDevice(uint16_t vendorId, uint16_t productId, const char* serial,
                             uint16_t interfaceClass, uint16_t interfaceSubClass, uint16_t interfaceProtocol,
                             bool nonblocking, uint32_t readTimeoutMs, uint32_t writeTimeoutMs,
                             uint32_t maxRead, uint32_t maxWrite, bool ownsContext)
    : TLibusbDevice(LibusbApi::system(), vendorId, productId, serial, interfaceClass, interfaceSubClass,
                    interfaceProtocol, nonblocking, readTimeoutMs, writeTimeoutMs, maxRead, maxWrite,
                    ownsContext) {}

// The constructor the others delegate to. It only stores settings; USB is not touched until open.
TLibusbDevice::TLibusbDevice(std::shared_ptr<LibusbApi> api, uint16_t vendorId, uint16_t productId,
                             const char* serial, uint16_t interfaceClass, uint16_t interfaceSubClass,
                             uint16_t interfaceProtocol, bool nonblocking, uint32_t readTimeoutMs,
                             uint32_t writeTimeoutMs, uint32_t maxRead, uint32_t maxWrite, bool ownsContext)
    : UsbDevice(nonblocking, maxRead, maxWrite), api_(std::move(api)), vendorId_(vendorId),
      productId_(productId), interfaceClass_(interfaceClass), interfaceSubClass_(interfaceSubClass),
      interfaceProtocol_(interfaceProtocol), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs),
      ownsContext_(ownsContext) {
    if (serial != nullptr) {
        // Copies at most one byte less than the array holds and does not touch the last byte.
        std::strncpy(serial_, serial, sizeof(serial_) - 1);
    }
}

TLibusbDevice::~TLibusbDevice() {
    // Named with its class because virtual dispatch in a destructor would not reach a derived
    // class anyway.
    TLibusbDevice::close();
}

bool TLibusbDevice::isOpen() const {
    // The handle is the only sign of being open. It is set during the device search, so this
    // already answers true while open is still choosing and claiming the interface.
    return handle_.load() != nullptr;
}

int TLibusbDevice::open() {
    // Opening twice keeps the present handle and claim.
    if (isOpen()) {
        return 0;
    }
    selected_ = UserDevice{};
    selected_.vendorId = vendorId_;
    selected_.productId = productId_;
    // USB descriptors hold class, subclass and protocol in one byte each, so only the low byte of
    // these settings is compared.
    selected_.interfaceClass = static_cast<uint8_t>(interfaceClass_);
    selected_.interfaceSubClass = static_cast<uint8_t>(interfaceSubClass_);
    selected_.interfaceProtocol = static_cast<uint8_t>(interfaceProtocol_);
    selected_.transferType = LIBUSB_TRANSFER_TYPE_BULK;

    if (ownsContext_ && api_->init(&context_) < 0) {
        // Nothing has been acquired yet, and a null context keeps a later release from calling
        // exit on one that was never made.
        context_ = nullptr;
        GlobalOutput("*** initial USB lib failed!");
        return -1;
    }
    libusb_device_descriptor desc{};
    // On success this also sets handle_ and stores the device and its list in selected_, which the
    // next steps read.
    if (get_device_descriptor(desc, selected_) < 0) {
        GlobalOutput("*** get_device_descriptor failed!");
        release();
        return -1;
    }
    int rv = get_device_endpoint(desc, selected_);
    if (rv < 0) {
        GlobalOutput.printf("*** get_device_endpoint failed! rv:%d", rv);
        release();
        return -1;
    }
    libusb_device_handle* handle = handle_.load();
    // Only 1 means a driver is in the way. Negative answers, as on platforms without this query,
    // are passed over, and the claim below decides.
    if (api_->kernelDriverActive(handle, selected_.interfaceNumber) == 1) {
        rv = api_->detachKernelDriver(handle, selected_.interfaceNumber);
        if (rv < 0) {
            GlobalOutput.printf("*** libusb_detach_kernel_driver failed! rv:%d", rv);
            release();
            return -1;
        }
    }
    rv = api_->claimInterface(handle, selected_.interfaceNumber);
    if (rv < 0) {
        GlobalOutput.printf("*** libusb_claim_interface failed! rv:%d", rv);
        release();
        return -1;
    }
    // Set only after a successful claim, so release never gives back an interface that was not
    // claimed.
    claimed_ = true;
    return 0;
}

// Undoes open in reverse: interface, handle, device list, context. It works from any half-finished
// state, since each part is checked first, and a second call finds nothing left to do.
void TLibusbDevice::release() {
    // The exchange hands the handle to one caller only, so it cannot be closed twice.
    if (libusb_device_handle* handle = handle_.exchange(nullptr)) {
        if (claimed_) {
            api_->releaseInterface(handle, selected_.interfaceNumber);
        }
        api_->close(handle);
    }
    claimed_ = false;
    if (selected_.deviceList != nullptr) {
        // The 1 also drops the list's device references. The device pointer was borrowed from this
        // list, hence it is cleared with it.
        api_->freeDeviceList(selected_.deviceList, 1);
        selected_.deviceList = nullptr;
        selected_.device = nullptr;
    }
    if (ownsContext_ && context_ != nullptr) {
        api_->exit(context_);
        context_ = nullptr;
    }
}

int TLibusbDevice::close() {
    release();
    return 0;
}

// Returns 0 with desc describing the chosen device, or a negative libusb code. The first device
// that matches and can be opened wins; the others are left closed.
int TLibusbDevice::get_device_descriptor(libusb_device_descriptor& desc, UserDevice& record) {
    libusb_device** list = nullptr;
    const ssize_t count = api_->getDeviceList(context_, &list);
    if (count < 0) {
        // A failed listing leaves no list to free.
        return static_cast<int>(count);
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        if (api_->getDeviceDescriptor(device, &desc) < 0) {
            continue;
        }
        if (desc.idProduct != record.productId || desc.idVendor != record.vendorId) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        if (api_->open(device, &handle) < 0) {
            // A device that cannot be opened, for want of permission for example, is skipped, so
            // the search may end as not found although the printer is attached.
            continue;
        }
        unsigned char serial[256] = {};
        // Index 0 means the device has no serial string. That case and a failed read both leave an
        // empty text, which matches only when no serial number was asked for.
        if (desc.iSerialNumber != 0 &&
            api_->getStringDescriptorAscii(handle, desc.iSerialNumber, serial, sizeof(serial) - 1) < 0) {
            std::memset(serial, 0, sizeof(serial));
        }
        serial[sizeof(serial) - 1] = '\0';
        // The whole serial number must match: a part of one printer's number may be another's.
        if (serial_[0] == '\0' || std::strcmp(serial_, reinterpret_cast<const char*>(serial)) == 0) {
            // From here the object owns the handle and the list, and release gives them back. The
            // list is kept because device points into it.
            handle_ = handle;
            record.device = device;
            record.deviceList = list;
            return 0;
        }
        api_->close(handle);
    }
    api_->freeDeviceList(list, 1);
    return LIBUSB_ERROR_NOT_FOUND;
}

// Takes the first fitting alternate setting, in order of configuration, interface and setting.
// Returns 0 when found, -1 when a configuration cannot be read, which ends the search, and -2 when
// nothing fits.
int TLibusbDevice::get_device_endpoint(libusb_device_descriptor& desc, UserDevice& record) {
    if (desc.bNumConfigurations == 0) {
        return -2;
    }
    for (uint8_t c = 0; c < desc.bNumConfigurations; ++c) {
        libusb_config_descriptor* config = nullptr;
        if (api_->getConfigDescriptor(record.device, c, &config) < 0 || config == nullptr) {
            return -1;
        }
        for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& setting = iface.altsetting[a];
                // Class and subclass must be equal, while a protocol of 0 in the record accepts
                // whatever the setting has. The endpoint check comes last because it writes to the
                // record.
                if (setting.bInterfaceClass == record.interfaceClass &&
                    setting.bInterfaceSubClass == record.interfaceSubClass &&
                    (record.interfaceProtocol == 0 ||
                     setting.bInterfaceProtocol == record.interfaceProtocol) &&
                    match_with_endpoint(setting, record)) {
                    record.interfaceNumber = setting.bInterfaceNumber;
                    // The interface number and endpoint addresses have been copied by now, so
                    // nothing in the record points into the freed descriptor.
                    api_->freeConfigDescriptor(config);
                    return 0;
                }
            }
        }
        api_->freeConfigDescriptor(config);
    }
    return -2;
}

// Needs an input and an output endpoint of the wanted transfer type; if there are several in one
// direction, the last is used. A setting that fails may leave one address in the record, but a
// later match overwrites both.
bool TLibusbDevice::match_with_endpoint(const libusb_interface_descriptor& setting, UserDevice& record) {
    if (setting.bNumEndpoints == 0 || setting.endpoint == nullptr) {
        return false;
    }
    bool in = false;
    bool out = false;
    for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        // The low two bits hold the transfer type: attributes 0x02 give 2, bulk, and pass, while
        // 0x03 gives 3, interrupt, and is skipped.
        if ((endpoint.bmAttributes & kTransferTypeMask) != record.transferType) {
            continue;
        }
        if (endpoint.bEndpointAddress & kEndpointDirectionIn) {
            record.inEndpoint = endpoint.bEndpointAddress;
            in = true;
        } else {
            record.outEndpoint = endpoint.bEndpointAddress;
            out = true;
        }
    }
    return in && out;
}

// Returns the bytes of the first transfer that brings some, which may be fewer than len. 0 means
// nothing came in time, and a negative value is a failure.
int64_t TLibusbDevice::read(uint8_t* buf, uint32_t len) {
    libusb_device_handle* handle = handle_.load();
    if (len > maxRead || handle == nullptr) {
        GlobalOutput("*** TLibusbDevice usb handle is null!");
        return -1;
    }
    const auto start = Clock::now();
    int pipeErrors = 0;
    for (;;) {
        int received = 0;
        const int rv = api_->bulkTransfer(handle, selected_.inEndpoint, buf, static_cast<int>(len), &received,
                                          readTimeoutMs_);
        // Checked before the count is used anywhere, as a caller would take it for the number of
        // valid bytes in buf.
        if (received < 0 || static_cast<uint32_t>(received) > len) {
            GlobalOutput.printf("*** bulk_transfer read failed! rv:%d", LIBUSB_ERROR_OVERFLOW);
            return LIBUSB_ERROR_OVERFLOW;
        }
        if (rv == LIBUSB_ERROR_PIPE) {
            api_->clearHalt(handle, selected_.inEndpoint);
            GlobalOutput("*** TLibusbDevice read  pipe error");
            // Bytes that came before the stall belong to the stream; a new transfer would overwrite them.
            if (received > 0) {
                return received;
            }
            if (++pipeErrors >= kMaxPipeErrors) {
                GlobalOutput.printf("*** bulk_transfer read failed! rv:%d", rv);
                return rv;
            }
            continue;
        }
        if (rv == LIBUSB_ERROR_TIMEOUT) {
            GlobalOutput.printf("*** bulk_transfer read timeout : %d! try to read %d , read length : %d",
                                static_cast<int>(readTimeoutMs_), static_cast<int>(len), received);
            // Dropping what did arrive would cut a frame apart.
            return received;
        }
        if (rv == LIBUSB_ERROR_OVERFLOW) {
            GlobalOutput.printf("*** bulk_transfer read overflow! try to read %d , read length : %d",
                                static_cast<int>(len), received);
            // The bytes reported as received are handed on, as after a time-out, and the count may
            // be 0.
            return received;
        }
        if (rv < 0) {
            GlobalOutput.printf("*** bulk_transfer read failed! rv:%d", rv);
            return rv;
        }
        if (received > 0) {
            return received;
        }
        // A zero-length packet: ask again until the time-out has passed since the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Measured from the start of the call, so a run of empty packets cannot extend the wait
        // again and again. With a time-out of 0 the first empty packet ends the read.
        if (elapsedMs(start) >= readTimeoutMs_) {
            return 0;
        }
        // An empty packet is a completed transfer, so the count of stalls in a row starts afresh.
        pipeErrors = 0;
    }
}

void TLibusbDevice::discardInput() {
    libusb_device_handle* handle = handle_.load();
    if (handle == nullptr) {
        return;
    }
    // What the printer has queued comes in the first transfers; an empty one ends the search at
    // once. Bounded, so that a printer that never stops sending cannot hold the opening.
    constexpr unsigned int kWaitMs = 10;
    // Together with the 10 ms wait this limits the time spent waiting to about 512 x 10 = 5120 ms.
    constexpr int kMostTransfers = 512;
    // At least one byte, so that each transfer has room to bring something and the loop can tell
    // data from silence.
    std::vector<unsigned char> block(maxRead > 0 ? maxRead : 1);
    for (int transfer = 0; transfer < kMostTransfers; ++transfer) {
        int received = 0;
        const int rv = api_->bulkTransfer(handle, selected_.inEndpoint, block.data(),
                                          static_cast<int>(block.size()), &received, kWaitMs);
        // A time-out or an overflow may still have delivered bytes, and then more may be queued.
        // Other errors, a stall among them, end the search without a report.
        const bool brought = rv == 0 || rv == LIBUSB_ERROR_TIMEOUT || rv == LIBUSB_ERROR_OVERFLOW;
        if (!brought || received <= 0) {
            return;
        }
    }
}

// One completed transfer ends the call. The result may be lower than len, and the caller then has
// to send the rest from that offset.
int64_t TLibusbDevice::write(const uint8_t* buf, uint32_t len) {
    libusb_device_handle* handle = handle_.load();
    if (len > maxWrite || handle == nullptr) {
        GlobalOutput("*** TLibusbDevice usb handle is null!");
        return -1;
    }
    int pipeErrors = 0;
    for (;;) {
        int sent = 0;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        const int rv = api_->bulkTransfer(handle, selected_.outEndpoint, const_cast<uint8_t*>(buf),
                                          static_cast<int>(len), &sent, writeTimeoutMs_);
        if (sent < 0 || static_cast<uint32_t>(sent) > len) {
            GlobalOutput.printf("*** bulk_transfer OUT failed! rv:%d", LIBUSB_ERROR_OVERFLOW);
            return -1;
        }
        if (rv == LIBUSB_ERROR_PIPE) {
            api_->clearHalt(handle, selected_.outEndpoint);
            GlobalOutput("*** TLibusbDevice write  pipe error");
            // Sending the whole block again would repeat the bytes that already went out.
            if (sent > 0) {
                return sent;
            }
            // Reached only when the stalled transfer sent nothing, so repeating the whole block
            // duplicates no bytes.
            if (++pipeErrors >= kMaxPipeErrors) {
                GlobalOutput.printf("*** bulk_transfer OUT failed! rv:%d", rv);
                return -1;
            }
            continue;
        }
        if (rv < 0) {
            GlobalOutput.printf("*** bulk_transfer OUT failed! rv:%d", rv);
            return -1;
        }
        return sent;
    }
}

// Returns the number of data bytes moved or a negative code. Values are narrowed to the widths of
// a USB setup packet, so length must stay within 65535, and data must have room for that many
// bytes. The read time-out applies in both directions.
int TLibusbDevice::usbControlTransfer(int requestType, int request, int value, int index, int length,
                                      unsigned char* data) {
    libusb_device_handle* handle = handle_.load();
    if (handle == nullptr) {
        GlobalOutput("*** TLibusbDevice usb handle is null!");
        return -1;
    }
    int pipeErrors = 0;
    for (;;) {
        const int rv =
            api_->controlTransfer(handle, static_cast<uint8_t>(requestType), static_cast<uint8_t>(request),
                                  static_cast<uint16_t>(value), static_cast<uint16_t>(index), data,
                                  static_cast<uint16_t>(length), readTimeoutMs_);
        if (rv == LIBUSB_ERROR_PIPE) {
            api_->clearHalt(handle, selected_.inEndpoint);
            GlobalOutput("*** TLibusbDevice read  pipe error");
            // A device also answers with a stall when it does not support a request, so such a
            // request is sent five times before the error is returned.
            if (++pipeErrors >= kMaxPipeErrors) {
                GlobalOutput.printf("*** bulk_transfer read failed! rv:%d", rv);
                return rv;
            }
            continue;
        }
        if (rv == LIBUSB_ERROR_TIMEOUT) {
            GlobalOutput.printf("*** bulk_transfer read timeout : %d! try to read %d , read length : %d",
                                static_cast<int>(readTimeoutMs_), length, 0);
            return rv;
        }
        if (rv == LIBUSB_ERROR_OVERFLOW) {
            GlobalOutput.printf("*** bulk_transfer read overflow! try to read %d , read length : %d", length,
                                0);
            return rv;
        }
        if (rv < 0) {
            GlobalOutput.printf("*** bulk_transfer read failed! rv:%d", rv);
            return rv;
        }
        // 0 is a complete transfer without data (always so for requests without a data stage):
        // sending the request again would repeat its effect.
        return rv;
    }
}

} // namespace transport
} // namespace thrift
} // namespace apache
