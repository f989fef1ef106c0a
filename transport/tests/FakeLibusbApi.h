/*
 * Answers libusb calls from memory, so that code written against LibusbApi runs without a device.
 * A list of fake printers stands for the bus, and each printer's two tag addresses serve as the
 * opaque device and handle pointers, which a search leads back to the printer. Bulk transfers
 * first take the next entry of the script for their direction; once that is spent, IN reads drain
 * the fed bytes and then time out, while OUT writes succeed in full. Preset result codes decide
 * how the set-up calls end, and counters and lists keep what was called for the test to compare
 * afterwards.
 */
#ifndef VARNOCK_TESTS_FAKELIBUSBAPI_H
#define VARNOCK_TESTS_FAKELIBUSBAPI_H

#include "LibusbApi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// One alternate setting of an interface: its numbers and its endpoints (address, bmAttributes).
struct FakeSetting {
    uint8_t number = 0;
    uint8_t interfaceClass = 7;
    uint8_t interfaceSubClass = 1;
    uint8_t interfaceProtocol = 2;
    std::vector<std::pair<uint8_t, uint8_t>> endpoints;
};

constexpr uint8_t kBulk = LIBUSB_TRANSFER_TYPE_BULK;
constexpr uint8_t kInterrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;

// A configuration descriptor laid out as libusb hands it out: interfaces of alternate settings.
class FakeConfig {
public:
    // Builds from the bottom up in three passes, because each level points into the one below: the
    // endpoint lists are complete before a setting takes their data(), and the settings are
    // complete before an interface takes theirs. Adding to a list after its address was taken
    // could leave a dangling pointer.
    explicit FakeConfig(const std::vector<std::vector<FakeSetting>>& interfaces) {
        for (const auto& alternates : interfaces) {
            for (const auto& s : alternates) {
                auto& eps = endpoints_.emplace_back();
                for (const auto& [address, attributes] : s.endpoints) {
                    libusb_endpoint_descriptor e{};
                    e.bEndpointAddress = address;
                    e.bmAttributes = attributes;
                    eps.push_back(e);
                }
            }
        }
        // Runs over endpoints_ in the order the first pass filled it, one entry per alternate
        // setting across all interfaces. With two alternates on the first interface and one on the
        // second, the second interface's setting takes endpoints_[2].
        size_t next = 0;
        for (const auto& alternates : interfaces) {
            auto& settings = settings_.emplace_back();
            for (const auto& s : alternates) {
                libusb_interface_descriptor d{};
                d.bInterfaceNumber = s.number;
                d.bInterfaceClass = s.interfaceClass;
                d.bInterfaceSubClass = s.interfaceSubClass;
                d.bInterfaceProtocol = s.interfaceProtocol;
                d.bNumEndpoints = static_cast<uint8_t>(endpoints_[next].size());
                d.endpoint = endpoints_[next].empty() ? nullptr : endpoints_[next].data();
                ++next;
                settings.push_back(d);
            }
        }
        for (const auto& settings : settings_) {
            libusb_interface i{};
            i.altsetting = settings.data();
            i.num_altsetting = static_cast<int>(settings.size());
            interfaces_.push_back(i);
        }
        descriptor.bNumInterfaces = static_cast<uint8_t>(interfaces_.size());
        descriptor.interface = interfaces_.data();
    }
    // A copy's descriptor would still point into the vectors of the object it was copied from.
    FakeConfig(const FakeConfig&) = delete;
    FakeConfig& operator=(const FakeConfig&) = delete;

    // Points into this object's vectors, so it is valid only while the FakeConfig lives.
    libusb_config_descriptor descriptor{};

private:
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints_;
    std::vector<std::vector<libusb_interface_descriptor>> settings_;
    std::vector<libusb_interface> interfaces_;
};

// A printer on the fake bus.
struct FakePrinter {
    uint16_t vendorId = 0x1234;
    uint16_t productId = 0x5678;
    std::string serial; // empty: the printer has no serial-number string
    // Makes open() answer LIBUSB_ERROR_ACCESS, without writing a handle or adding to openHandles.
    bool openFails = false;
    // The position here is the index getConfigDescriptor() is asked for, and the size is reported
    // as bNumConfigurations.
    std::vector<std::shared_ptr<FakeConfig>> configs;
    char deviceTag = 0; // their addresses stand for the libusb_device and its handle
    char handleTag = 0;
};

// The standard printer interface: class 7, subclass 1, bidirectional, bulk IN 0x81 and OUT 0x02.
inline std::shared_ptr<FakeConfig> printerConfig() {
    return std::make_shared<FakeConfig>(
        std::vector<std::vector<FakeSetting>>{{FakeSetting{0, 7, 1, 2, {{0x81, kBulk}, {0x02, kBulk}}}}});
}

// One scripted bulk or control transfer: the result code and, for IN, the bytes delivered.
struct ScriptedTransfer {
    // Returned together with the count, so a failure can still move bytes: an OUT entry with
    // LIBUSB_ERROR_TIMEOUT and transferred 3 records three bytes as sent and then reports the
    // time-out.
    int rv = 0;
    std::vector<uint8_t> data; // IN: copied to the caller's buffer
    int transferred = -1;      // reported count; -1: data.size() for IN, the whole length for OUT
};

// libusb as the tests script it: a bus of fake printers, transfers answered from scripts, and a
// record of every call that matters.
class FakeLibusbApi : public apache::thrift::transport::LibusbApi {
public:
    // Held by pointer so that a printer stays at its address when the vector grows; the tags
    // inside it are its identity, and the references addPrinter() returned stay good.
    std::vector<std::unique_ptr<FakePrinter>> printers;

    // The new printer starts with one standard configuration; the test can change it through the
    // returned reference.
    FakePrinter& addPrinter(const std::string& serial = "", uint16_t vendorId = 0x1234,
                            uint16_t productId = 0x5678) {
        auto p = std::make_unique<FakePrinter>();
        p->serial = serial;
        p->vendorId = vendorId;
        p->productId = productId;
        p->configs.push_back(printerConfig());
        printers.push_back(std::move(p));
        return *printers.back();
    }

    // Scripts and settings.
    int initResult = 0;
    int kernelDriverActiveResult = 0;
    int detachResult = 0;
    // Only a negative value makes the claim fail; the attempt is counted in claims either way.
    int claimResult = 0;
    // Each bulk call uses up one entry from the front of the script for its direction.
    std::deque<ScriptedTransfer> inScript;
    std::deque<ScriptedTransfer> outScript;
    std::deque<ScriptedTransfer> controlScript;
    // Once the IN script is spent: stream bytes, then time-outs that take this long.
    std::atomic<int> idleReadMs{0};

    // Fed bytes are served only when inScript is empty. The lock allows feeding while another
    // thread is in a transfer.
    void feed(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

    // Record.
    int inits = 0;
    int exits = 0;
    int listsHandedOut = 0;
    int listsFreed = 0;
    // A printer has one handle address, so opening it twice leaves a single entry, which one
    // close() removes.
    std::set<libusb_device_handle*> openHandles;
    int claims = 0;
    int releases = 0;
    int detaches = 0;
    // This and claimedHandle keep the last successful claim; releaseInterface() does not reset
    // them.
    int claimedInterface = -1;
    libusb_device_handle* claimedHandle = nullptr;
    std::vector<uint8_t> clearedEndpoints;
    std::vector<uint8_t> transferEndpoints;
    std::atomic<int> bulkCalls{0};
    std::atomic<int> controlCalls{0};
    std::atomic<int> inTransfer{0};
    // Set when close() or releaseInterface() runs while inTransfer is above zero. Nothing in this
    // class sets it back, so one such overlap stays visible to the end of the test.
    std::atomic<bool> releasedDuringTransfer{false};

    // The same pointer open() hands out for that printer, so it can be compared with openHandles
    // or claimedHandle. The index must be below printers.size().
    libusb_device_handle* handleOf(size_t printer) {
        return reinterpret_cast<libusb_device_handle*>(&printers[printer]->handleTag);
    }

    int init(libusb_context** context) override {
        // Counted before the result is looked at, so failed attempts are included; on failure the
        // context is left unwritten.
        ++inits;
        if (initResult < 0) {
            return initResult;
        }
        *context = reinterpret_cast<libusb_context*>(this);
        return 0;
    }
    void exit(libusb_context*) override { ++exits; }

    ssize_t getDeviceList(libusb_context*, libusb_device*** list) override {
        // make_unique zeroes the array, so the extra last slot is the null pointer that ends a
        // libusb device list. The returned count leaves it out.
        auto storage = std::make_unique<libusb_device*[]>(printers.size() + 1);
        for (size_t i = 0; i < printers.size(); ++i) {
            storage[i] = reinterpret_cast<libusb_device*>(&printers[i]->deviceTag);
        }
        *list = storage.get();
        // The key is still valid here: std::move is only a cast, and ownership passes in the
        // assignment, after storage.get() has been read.
        lists_[storage.get()] = std::move(storage);
        ++listsHandedOut;
        return static_cast<ssize_t>(printers.size());
    }
    void freeDeviceList(libusb_device** list, int) override {
        // Only a list that was handed out and not yet freed is counted, so listsFreed equals
        // listsHandedOut exactly when every list has come back.
        if (lists_.erase(list) == 1) {
            ++listsFreed;
        }
    }
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* desc) override {
        const FakePrinter& p = printerOf(device);
        *desc = libusb_device_descriptor{};
        desc->idVendor = p.vendorId;
        desc->idProduct = p.productId;
        // In a USB descriptor, string index 0 means that there is no such string.
        // getStringDescriptorAscii() ignores the index it gets, so the 3 only has to be non-zero.
        desc->iSerialNumber = p.serial.empty() ? 0 : 3;
        desc->bNumConfigurations = static_cast<uint8_t>(p.configs.size());
        return 0;
    }
    int open(libusb_device* device, libusb_device_handle** handle) override {
        FakePrinter& p = printerOf(device);
        if (p.openFails) {
            return LIBUSB_ERROR_ACCESS;
        }
        *handle = reinterpret_cast<libusb_device_handle*>(&p.handleTag);
        openHandles.insert(*handle);
        return 0;
    }
    void close(libusb_device_handle* handle) override {
        if (inTransfer > 0) {
            releasedDuringTransfer = true;
        }
        openHandles.erase(handle);
    }
    int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t, unsigned char* data,
                                 int length) override {
        const std::string& serial = printerOfHandle(handle).serial;
        // Keeps one byte for the terminator, so length must be at least 1. A 20-character serial
        // read with length 8 gives 7 characters, a zero in data[7] and the result 7.
        const int n = std::min<int>(static_cast<int>(serial.size()), length - 1);
        std::memcpy(data, serial.data(), static_cast<size_t>(n));
        data[n] = 0;
        return n;
    }
    int getConfigDescriptor(libusb_device* device, uint8_t index,
                            libusb_config_descriptor** config) override {
        FakePrinter& p = printerOf(device);
        if (index >= p.configs.size()) {
            return LIBUSB_ERROR_NOT_FOUND;
        }
        *config = &p.configs[index]->descriptor;
        return 0;
    }
    // Nothing to free: getConfigDescriptor() lends out the descriptor inside the printer's
    // FakeConfig.
    void freeConfigDescriptor(libusb_config_descriptor*) override {}
    int kernelDriverActive(libusb_device_handle*, int) override { return kernelDriverActiveResult; }
    int detachKernelDriver(libusb_device_handle*, int) override {
        ++detaches;
        return detachResult;
    }
    int claimInterface(libusb_device_handle* handle, int number) override {
        ++claims;
        if (claimResult < 0) {
            return claimResult;
        }
        claimedInterface = number;
        claimedHandle = handle;
        return 0;
    }
    int releaseInterface(libusb_device_handle*, int) override {
        if (inTransfer > 0) {
            releasedDuringTransfer = true;
        }
        ++releases;
        return 0;
    }

    int bulkTransfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int) override {
        // Counts the call as running until it returns, whichever return it takes, including the
        // sleep in streamRead(). close() and releaseInterface() look at this count.
        struct InTransfer {
            explicit InTransfer(std::atomic<int>& n) : count(n) { ++count; }
            ~InTransfer() { --count; }
            std::atomic<int>& count;
        } guard(inTransfer);
        ++bulkCalls;
        ScriptedTransfer t;
        bool scripted = false;
        {
            // Held only to note the endpoint and take the script entry. It has to be released
            // before streamRead(), which locks the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            transferEndpoints.push_back(endpoint);
            // The top bit of the address gives the direction: 0x81 takes from inScript, 0x02 from
            // outScript.
            auto& script = (endpoint & LIBUSB_ENDPOINT_IN) ? inScript : outScript;
            if (!script.empty()) {
                t = script.front();
                script.pop_front();
                scripted = true;
            }
        }
        if (endpoint & LIBUSB_ENDPOINT_IN) {
            if (!scripted) {
                return streamRead(data, length, transferred);
            }
            // The copy is bounded by the caller's buffer, but a scripted count is reported as it
            // stands: four bytes of data with transferred 10 copies four and reports ten.
            const size_t n = std::min<size_t>(t.data.size(), static_cast<size_t>(length));
            std::copy_n(t.data.begin(), n, data);
            *transferred = t.transferred >= 0 ? t.transferred : static_cast<int>(n);
            return t.rv;
        }
        if (!scripted) {
            t.transferred = length;
        }
        *transferred = t.transferred >= 0 ? t.transferred : length;
        // Records just the bytes reported as taken. A scripted count above length is still
        // reported, but nothing is recorded, since the copy would read past the caller's buffer.
        if (*transferred > 0 && *transferred <= length) {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.insert(sent_.end(), data, data + *transferred);
        }
        return t.rv;
    }
    int clearHalt(libusb_device_handle*, unsigned char endpoint) override {
        std::lock_guard<std::mutex> lock(mutex_);
        clearedEndpoints.push_back(endpoint);
        return 0;
    }
    int controlTransfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t,
                        unsigned int) override {
        ++controlCalls;
        // Without a script the transfer answers 0. With one, only rv counts: data and transferred
        // are ignored and the caller's buffer is not written.
        if (controlScript.empty()) {
            return 0;
        }
        const ScriptedTransfer t = controlScript.front();
        controlScript.pop_front();
        return t.rv;
    }

private:
    // Finds the printer by the address of its tag; a pointer that did not come from this bus
    // throws instead of being dereferenced.
    FakePrinter& printerOf(libusb_device* device) {
        for (auto& p : printers) {
            if (reinterpret_cast<libusb_device*>(&p->deviceTag) == device) {
                return *p;
            }
        }
        throw std::logic_error("unknown device");
    }
    FakePrinter& printerOfHandle(libusb_device_handle* handle) {
        for (auto& p : printers) {
            if (reinterpret_cast<libusb_device_handle*>(&p->handleTag) == handle) {
                return *p;
            }
        }
        throw std::logic_error("unknown handle");
    }

    // Must be called without mutex_ held. With ten bytes fed and a length of 4, successive calls
    // give 4, 4 and 2 bytes, and the next one times out. The sleep comes after the lock is
    // released, so feed() and sent() are not held up by an idle read.
    int streamRead(unsigned char* data, int length, int* transferred) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t n = std::min<size_t>(stream_.size(), static_cast<size_t>(length));
            if (n > 0) {
                std::copy_n(stream_.begin(), n, data);
                stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
                *transferred = static_cast<int>(n);
                return 0;
            }
        }
        // Nothing to send: the transfer waits out its time-out, deaf to signals as libusb is.
        std::this_thread::sleep_for(std::chrono::milliseconds(idleReadMs.load()));
        *transferred = 0;
        return LIBUSB_ERROR_TIMEOUT;
    }

    // Mutable so that sent() can lock it while const.
    mutable std::mutex mutex_;
    // Owns each list until freeDeviceList() erases it; lists never given back go with this object.
    std::map<libusb_device**, std::unique_ptr<libusb_device*[]>> lists_;
    std::deque<uint8_t> stream_;
    std::vector<uint8_t> sent_;
};

#endif
