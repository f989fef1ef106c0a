#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace apache {
namespace thrift {
namespace transport {
class TSocket;
class TTransport;
class UsbDevice;
} // namespace transport
} // namespace thrift
} // namespace apache

// A lock that any thread may give back, taken with a time limit.
class UseLock {
public:
    bool tryLock(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!free_.wait_for(hold, wait, [this] { return !held_; })) {
            return false;
        }
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};

// One link to one printer: it owns the transport that carries the RPC messages and decides when
// it is opened and closed. A call takes the link with acquire and gives it back with release; the
// use lock between the two lets one call at a time use the link.
class Connector {
public:
    static const QString& socketType(); // "socket"
    static const QString& usbType();    // "usb"

    // How long acquire waits for the use lock.
    static constexpr int kUseLockTimeoutMs = 5000;
    // The largest USB read and write block, and the buffer size above the USB socket.
    static constexpr uint32_t kUsbBlockSize = 8192;

    explicit Connector(bool shared);
    Connector(std::shared_ptr<apache::thrift::transport::TTransport> transport, bool shared);
    virtual ~Connector();

    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // 0: taken (the use lock is held until release, and ownerId holds this use's owner id: the
    // link is the caller's until it gives it back); -1: the link did not open; -2: the link stayed
    // in use.
    virtual int acquire(QString& ownerId);
    // Gives the link back, closing it unless it is a USB link kept open by a release without
    // force. False when ownerId differs from the recorded owner; the use lock is given back always.
    virtual bool release(const QString& ownerId, bool force);

    virtual QString type() const = 0;
    virtual bool open();
    virtual void close();

    std::shared_ptr<apache::thrift::transport::TTransport> transport() const { return transport_; }
    bool isShared() const { return shared_; }
    bool isOpen() const;
    bool keepOpen() const;
    void setKeepOpen(bool keepOpen);
    bool isOwner(const QString& id) const;

    // Tests shorten the wait for the use lock.
    void setUseLockTimeout(int milliseconds) { useLockTimeoutMs_ = milliseconds; }

protected:
    void setTransport(std::shared_ptr<apache::thrift::transport::TTransport> transport);

private:
    // A link whose transport was closed underneath (a failed RPC call closes its transports) is
    // no longer open, and its opening no longer owned.
    void forgetClosedLink();
    // Records a new owner of the link and returns its id (under stateLock_).
    QString newOwnerId();
    void giveBackUseLock();

    // Gives the use lock back, if it is held, when it goes out of scope.
    class UseLockReturn {
    public:
        explicit UseLockReturn(Connector& connector) : connector_(connector) {}
        ~UseLockReturn() {
            if (connector_.useLockHeld_) {
                connector_.giveBackUseLock();
            }
        }
        UseLockReturn(const UseLockReturn&) = delete;
        UseLockReturn& operator=(const UseLockReturn&) = delete;

    private:
        Connector& connector_;
    };

    std::shared_ptr<apache::thrift::transport::TTransport> transport_;
    const bool shared_;
    bool opened_ = false;
    QString ownerId_;
    bool useLockHeld_ = false;
    mutable std::mutex stateLock_;
    // Not a mutex: the use lock is taken in one call and given back in another, possibly by
    // another thread.
    UseLock useLock_;
    bool keepOpen_ = true;
    std::atomic<int> useLockTimeoutMs_{kUseLockTimeoutMs};
};

// TCP to the printer's RPC port; every acquire opens a new connection and release closes it.
class SocketConnector : public Connector {
public:
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kReceiveTimeoutMs = 120000;
    // A printer that stops reading fails the call's send as one that stops answering fails its read.
    static constexpr int kSendTimeoutMs = kReceiveTimeoutMs;

    SocketConnector(const QString& host, int port);
    QString type() const override { return socketType(); }

    // Tests shorten the send time-out; it holds from the next connection on.
    void setSendTimeout(int milliseconds);

private:
    std::shared_ptr<apache::thrift::transport::TSocket> socket_;
};

// USB bulk transfers behind the non-blocking USB socket; opened by its first call and kept open.
class UsbConnector : public Connector {
public:
    static constexpr int kDeviceTimeoutMs = 10000;
    static constexpr int kToolWriteTimeoutMs = 1000;
    static constexpr int kSocketTimeoutMs = 3000;
    static constexpr int kRingSize = 4 * 1024 * 1024;

    // The printer with these ids (hexadecimal texts) and serial, on its interface of this class
    // and subclass.
    UsbConnector(const QString& vid, const QString& pid, const QString& serial, uint16_t interfaceClass,
                 uint16_t interfaceSubclass, bool nonblocking);
    // The firmware tool's form: the first printer with these ids, whatever its serial; writes
    // give up after 1000 ms.
    UsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass, uint16_t interfaceSubclass,
                 bool nonblocking);
    // A USB printer's device file, with the socket itself as the transport.
    UsbConnector(const QString& devicePath, bool nonblocking);
    // Any device, composed like the libusb form (a stand-in printer, for instance).
    explicit UsbConnector(std::shared_ptr<apache::thrift::transport::UsbDevice> device);

    QString type() const override { return usbType(); }

private:
    void composeBuffered(std::shared_ptr<apache::thrift::transport::UsbDevice> device);
};
