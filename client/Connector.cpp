/*
 * Hands one transport to one caller at a time. acquire takes the use lock, then stateLock_, reuses
 * or opens the link and records a fresh owner id; release compares that id, closes the link or
 * leaves it open, and gives the use lock back. stateLock_ guards the flags and the owner for the
 * length of one method, while the use lock spans the whole call between acquire and release. The
 * concrete connectors at the end build the transport that this base opens and closes.
 */
#include "Connector.h"

#include "ClientLog.h"

#include "LinkControl.h"

#include "ProtocolLimits.h"
#include "TLibusbDevice.h"
#include "TNonblockingUsbSocket.h"
#include "TReopenableBufferedTransport.h"
#include "TUsbDevice.h"

#include <QUuid>

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

using apache::thrift::transport::TLibusbDevice;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TReopenableBufferedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TUsbDevice;
using apache::thrift::transport::UsbDevice;

namespace {

// Gives 0 for text that is no hexadecimal number or exceeds 16 bits: "1a2b" gives 6699, while
// "12345" gives 0 where a bare cast would have cut it to 0x2345.
uint16_t hexId(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok && value <= 0xffff ? static_cast<uint16_t>(value) : 0;
}

} // namespace

const QString& Connector::socketType() {
    static const QString type = QStringLiteral("socket");
    return type;
}

const QString& Connector::usbType() {
    static const QString type = QStringLiteral("usb");
    return type;
}

Connector::Connector(bool shared) : shared_(shared) {}

Connector::Connector(std::shared_ptr<TTransport> transport, bool shared)
    : transport_(std::move(transport)), shared_(shared) {}

Connector::~Connector() {
    // A connector whose concrete constructor failed half-way has no transport to close.
    if (!transport_) {
        return;
    }
    // Works on the transport directly, since the derived part is already destroyed and a virtual
    // close() would no longer reach its override. An exception leaving a destructor would end the
    // program.
    try {
        if (transport_->isOpen()) {
            transport_->close();
        }
    } catch (...) {
        // The link ends with the connector either way.
    }
}

// Lets a derived constructor build its transport in its body, after the base exists. It takes no
// lock, so it belongs before the connector is shared between threads.
void Connector::setTransport(std::shared_ptr<TTransport> transport) {
    transport_ = std::move(transport);
}

int Connector::acquire(QString& ownerId) {
    // Waited for before stateLock_ is taken: release needs stateLock_ to give the use lock back,
    // so waiting here with it held would block the very release being waited for.
    if (!useLock_.tryLock(std::chrono::milliseconds(useLockTimeoutMs_))) {
        return -2;
    }
    std::lock_guard<std::mutex> state(stateLock_);
    useLockHeld_ = true;
    // Must come before the test of opened_, so that a link closed by a failed call is opened anew
    // instead of reused.
    forgetClosedLink();
    if (opened_) {
        // A link kept open may hold what came after the last call's reply: a late or repeated
        // answer must not be taken for this call's.
        apache::thrift::transport::discardReceived(*transport_);
        // Its user owns it, so that a call that fails on it can end it.
        ownerId = newOwnerId();
        return 0;
    }
    if (!shared_ && !ownerId_.isEmpty()) {
        giveBackUseLock();
        return -2;
    }
    if (!open()) {
        giveBackUseLock();
        return -1;
    }
    opened_ = true;
    ownerId = newOwnerId();
    return 0;
}

// A new id for each use makes an id from an earlier use of a kept-open link differ from the
// recorded one.
QString Connector::newOwnerId() {
    const QString id = QUuid::createUuid().toString();
    // A copy of its own: the caller's text may end on another thread, and Qt's count of the
    // sharers lies outside what a thread checker sees.
    ownerId_ = QString(id.constData(), id.size());
    return id;
}

bool Connector::release(const QString& ownerId, bool force) {
    std::lock_guard<std::mutex> state(stateLock_);
    // Whatever a close throws, the use lock goes back.
    const UseLockReturn giveBack(*this);
    forgetClosedLink();
    // No recorded owner lets any id pass. After a failed call that closed the transport,
    // forgetClosedLink has just cleared the owner, so the caller's forced release gets true and
    // finds nothing left to close.
    if (!ownerId_.isEmpty() && ownerId_ != ownerId) {
        return false;
    }
    // With keepOpen_ true, a USB link stays open after release(id, false) and closes after
    // release(id, true); a socket link closes after both. A link left open keeps its owner id
    // until the next acquire replaces it.
    if (opened_ && !(type() == usbType() && keepOpen_ && !force)) {
        // The state is cleared before the close, so a close that throws still leaves the connector
        // marked as not open.
        opened_ = false;
        ownerId_.clear();
        close();
    }
    return true;
}

void Connector::forgetClosedLink() {
    if (opened_ && !transport_->isOpen()) {
        opened_ = false;
        ownerId_.clear();
    }
}

// Needs stateLock_ held. A waiting acquire may win the use lock at once, but it can set
// useLockHeld_ only after stateLock_ is free, so the two updates do not mix.
void Connector::giveBackUseLock() {
    useLockHeld_ = false;
    useLock_.unlock();
}

bool Connector::open() {
    try {
        transport_->open();
        return true;
    } catch (const TTransportException& e) {
        logOperation("open", e.what());
        return false;
    }
}

// A transport error is logged and goes no further, so release can still report its result.
void Connector::close() {
    try {
        transport_->close();
    } catch (const TTransportException& e) {
        logOperation("close", e.what());
    }
}

// Tells the recorded state, not the transport's own: a link closed underneath counts as open until
// the next acquire or release notices it.
bool Connector::isOpen() const {
    std::lock_guard<std::mutex> state(stateLock_);
    return opened_;
}

bool Connector::keepOpen() const {
    std::lock_guard<std::mutex> state(stateLock_);
    return keepOpen_;
}

void Connector::setKeepOpen(bool keepOpen) {
    std::lock_guard<std::mutex> state(stateLock_);
    keepOpen_ = keepOpen;
}

bool Connector::isOwner(const QString& id) const {
    std::lock_guard<std::mutex> state(stateLock_);
    return ownerId_.isEmpty() || ownerId_ == id;
}

// socket_ and the base's transport share one TSocket; the typed pointer is kept so that
// setSendTimeout can reach it later.
SocketConnector::SocketConnector(const QString& host, int port)
    : Connector(true), socket_(std::make_shared<TSocket>(host.toUtf8().toStdString(), port,
                                                         qv::rpc::ProtocolLimits::configuration())) {
    socket_->setConnTimeout(kConnectTimeoutMs);
    socket_->setRecvTimeout(kReceiveTimeoutMs);
    socket_->setSendTimeout(kSendTimeoutMs);
    setTransport(socket_);
}

void SocketConnector::setSendTimeout(int milliseconds) {
    socket_->setSendTimeout(milliseconds);
}

UsbConnector::UsbConnector(const QString& vid, const QString& pid, const QString& serial,
                           uint16_t interfaceClass, uint16_t interfaceSubclass, bool nonblocking)
    : Connector(false) {
    // Holds the UTF-8 bytes in a named variable so that the pointer from constData stays valid
    // through the device's constructor.
    const QByteArray serialText = serial.toUtf8();
    composeBuffered(std::make_shared<TLibusbDevice>(
        hexId(vid), hexId(pid), serialText.constData(), interfaceClass, interfaceSubclass, 0, nonblocking,
        kDeviceTimeoutMs, kDeviceTimeoutMs, kUsbBlockSize, kUsbBlockSize, false));
}

UsbConnector::UsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                           uint16_t interfaceSubclass, bool nonblocking)
    : Connector(false) {
    composeBuffered(std::make_shared<TLibusbDevice>(hexId(vid), hexId(pid), interfaceClass, interfaceSubclass,
                                                    nonblocking, kDeviceTimeoutMs, kToolWriteTimeoutMs,
                                                    kUsbBlockSize, kUsbBlockSize, false));
}

UsbConnector::UsbConnector(const QString& devicePath, bool nonblocking) : Connector(false) {
    auto device = std::make_shared<TUsbDevice>(devicePath.toUtf8().toStdString(), nonblocking, kUsbBlockSize,
                                               kUsbBlockSize);
    setTransport(std::make_shared<TNonblockingUsbSocket>(std::move(device), kSocketTimeoutMs,
                                                         kSocketTimeoutMs, kRingSize));
}

UsbConnector::UsbConnector(std::shared_ptr<UsbDevice> device) : Connector(false) {
    composeBuffered(std::move(device));
}

// Stacks device, non-blocking socket and buffer, and records the outermost layer, so open, close
// and isOpen all enter through the buffer. The device-path form skips this and uses the socket
// directly.
void UsbConnector::composeBuffered(std::shared_ptr<UsbDevice> device) {
    auto socket = std::make_shared<TNonblockingUsbSocket>(std::move(device), kSocketTimeoutMs,
                                                          kSocketTimeoutMs, kRingSize);
    setTransport(std::make_shared<TReopenableBufferedTransport>(
        std::move(socket), kUsbBlockSize, kUsbBlockSize, qv::rpc::ProtocolLimits::configuration()));
}
