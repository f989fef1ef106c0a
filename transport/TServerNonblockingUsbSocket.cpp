/*
 * Hands out one client at a time over device files, by polling. Accepting waits until the last
 * client reports closed, opens the path or pair of paths anew, and tries again until an open
 * succeeds or an interrupt makes it throw. The current client is kept under its own mutex, so
 * another thread can close it while the accepting thread waits. Once interrupted or closed, accept
 * throws until listen lowers the flag.
 */
#include "TServerNonblockingUsbSocket.h"

#include "TNonblockingUsbSocket.h"
#include "TUsbDevice.h"

#include <chrono>
#include <thread>

namespace apache {
namespace thrift {
namespace transport {

namespace {

constexpr std::chrono::milliseconds kPollInterval(100);
constexpr int kClientTimeoutMs = 3000;
constexpr int kClientRingSize = 4194304;

// The device side of the link: what the host sent before its client was accepted is the client's
// first request, not a late reply of an earlier link.
class AcceptedUsbDevice : public TUsbDevice {
public:
    using TUsbDevice::TUsbDevice;
    void discardInput() override {}
};

} // namespace

// The read and write paths stay empty here; acceptImpl tells the two modes apart by whether path_
// is empty.
TServerNonblockingUsbSocket::TServerNonblockingUsbSocket(const std::string& path, bool nonblocking,
                                                         uint32_t maxRead, uint32_t maxWrite)
    : path_(path), nonblocking_(nonblocking), maxRead_(maxRead), maxWrite_(maxWrite) {}

TServerNonblockingUsbSocket::TServerNonblockingUsbSocket(const std::string& readPath,
                                                         const std::string& writePath, bool nonblocking,
                                                         uint32_t maxRead, uint32_t maxWrite)
    : readPath_(readPath), writePath_(writePath), nonblocking_(nonblocking), maxRead_(maxRead),
      maxWrite_(maxWrite) {}

TServerNonblockingUsbSocket::~TServerNonblockingUsbSocket() {
    TServerNonblockingUsbSocket::close();
}

void TServerNonblockingUsbSocket::setPreOpenCallback(PreOpenCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    preOpenCallback_ = std::move(callback);
}

void TServerNonblockingUsbSocket::listen() {
    interrupted_ = false;
}

void TServerNonblockingUsbSocket::interrupt() {
    // The flag goes up before the client is closed: an accept that opens a client after this
    // point sees the flag and closes that client itself, so none survives the interrupt.
    interrupted_ = true;
    interruptChildren();
}

void TServerNonblockingUsbSocket::interruptChildren() {
    // The local copy keeps the client alive, and its close runs after clientMutex_ has been
    // released.
    if (auto client = currentClient()) {
        client->close();
    }
}

THRIFT_SOCKET TServerNonblockingUsbSocket::getSocketFD() {
    // Stays -1, since nothing assigns it: the files are opened per client in acceptImpl.
    return socketFd_;
}

void TServerNonblockingUsbSocket::close() {
    interrupt();
}

std::shared_ptr<TNonblockingUsbSocket> TServerNonblockingUsbSocket::currentClient() {
    std::lock_guard<std::mutex> lock(clientMutex_);
    return currentClient_;
}

void TServerNonblockingUsbSocket::setCurrentClient(std::shared_ptr<TNonblockingUsbSocket> client) {
    std::lock_guard<std::mutex> lock(clientMutex_);
    currentClient_ = std::move(client);
}

void TServerNonblockingUsbSocket::throwClosed() const {
    throw TTransportException(TTransportException::UNKNOWN, "Server usb socket is closed.");
}

std::shared_ptr<TTransport> TServerNonblockingUsbSocket::acceptImpl() {
    if (interrupted_) {
        throwClosed();
    }
    for (;;) {
        // The client is fetched again on each round, so a null or closed one ends the wait. The
        // flag is looked at after each sleep, so an interrupt is noticed within about 100 ms.
        for (auto client = currentClient(); client && client->isOpen(); client = currentClient()) {
            std::this_thread::sleep_for(kPollInterval);
            if (interrupted_) {
                throwClosed();
            }
        }
        // Runs even when there was no client to wait for. With the sleep after a failed open, two
        // attempts are at least 200 ms apart.
        std::this_thread::sleep_for(kPollInterval);

        // The callback is copied under the lock but called without it, so it may itself call
        // setPreOpenCallback without deadlock.
        PreOpenCallback callback;
        {
            std::lock_guard<std::mutex> lock(callbackMutex_);
            callback = preOpenCallback_;
        }
        std::shared_ptr<UsbDevice> device;
        if (!path_.empty()) {
            if (callback) {
                callback({path_});
            }
            device = std::make_shared<AcceptedUsbDevice>(path_, nonblocking_, maxRead_, maxWrite_);
        } else {
            if (callback) {
                callback({readPath_, writePath_});
            }
            device =
                std::make_shared<AcceptedUsbDevice>(readPath_, writePath_, nonblocking_, maxRead_, maxWrite_);
        }
        auto client = std::make_shared<TNonblockingUsbSocket>(device, kClientTimeoutMs, kClientTimeoutMs,
                                                              kClientRingSize);
        // Set before open, so that an interrupt during the opening already finds this client to
        // close.
        setCurrentClient(client);
        try {
            client->open();
        } catch (const TTransportException&) {
            setCurrentClient(nullptr);
            std::this_thread::sleep_for(kPollInterval);
            if (interrupted_) {
                throwClosed();
            }
            continue;
        }
        if (interrupted_) {
            client->close();
            throwClosed();
        }
        // currentClient_ still shares ownership, so a caller that merely drops its pointer does
        // not end the link: the next accept waits until this client is closed.
        return client;
    }
}

} // namespace transport
} // namespace thrift
} // namespace apache
