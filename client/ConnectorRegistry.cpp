/*
 * Maps key texts to connectors in one static table behind all handles. Most create calls compose a
 * key and hand createIfAbsent a factory; lookup and insertion happen under one lock, so two
 * callers asking for the same key at once end up with one connector. Callers pass the returned key
 * to getConnector to reach the connector itself. Pairs live apart, in the contexts_ of each
 * handle, but are found and made under the same lock.
 */
#include "ConnectorRegistry.h"

#include "ClientLog.h"
#include "Connector.h"
#include "SafeConnector.h"

#include <functional>
#include <mutex>
#include <stdexcept>

namespace {

struct Table {
    std::mutex lock;
    QMap<QString, std::shared_ptr<Connector>> connectors;
};

// A function-local static is built on first use, and the language makes that safe between threads,
// so the table is ready even for callers that run during static initialization.
Table& table() {
    static Table instance;
    return instance;
}

// Enters the connector that make builds unless key is registered; make may refuse with an
// empty pointer, which leaves the table as it was and gives the empty key.
QString createIfAbsent(const QString& key, const std::function<std::shared_ptr<Connector>()>& make) {
    Table& registry = table();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (registry.connectors.contains(key)) {
        // The factory does not run here, so the first request's settings stay. A USB key does not
        // contain nonblocking, for instance, so a later request with another value gets the
        // connector made first.
        return key;
    }
    // Runs with the table's lock held. The mutex is not recursive, so make must not call back into
    // the registry.
    std::shared_ptr<Connector> connector = make();
    if (!connector) {
        return QString();
    }
    registry.connectors.insert(key, std::move(connector));
    return key;
}

} // namespace

// Ids "1a2b" and "3c4d", serial "SN1", class 7 and subclass 1 give "1A2B:3C4D:SN17:1". Only the
// two ids are upper-cased; the serial keeps its case.
QString ConnectorRegistry::usbKey(const QString& vid, const QString& pid, const QString& serial,
                                  uint16_t interfaceClass, uint16_t interfaceSubclass) {
    return vid.toUpper() + QLatin1Char(':') + pid.toUpper() + QLatin1Char(':') + serial +
           QString::number(interfaceClass) + QLatin1Char(':') + QString::number(interfaceSubclass);
}

QString ConnectorRegistry::usbKey(const QString& vid, const QString& pid, uint16_t interfaceClass,
                                  uint16_t interfaceSubclass) {
    // QChar turns the number into the character with that code: class 65 appears as "A", not "65".
    // Code that needs this key should call this method rather than compose the text from digits.
    return vid.toUpper() + QLatin1Char(':') + pid.toUpper() + QLatin1Char(':') + QChar(interfaceClass) +
           QLatin1Char(':') + QChar(interfaceSubclass);
}

QString ConnectorRegistry::createSocketConnector(const QString& host, int port) {
    // Host "printer" and port 9100 give "printer:9100". The host goes in as typed, so two
    // spellings of it are two keys.
    return createIfAbsent(host + QLatin1Char(':') + QString::number(port),
                          [&] { return std::make_shared<SocketConnector>(host, port); });
}

QString ConnectorRegistry::createSafeConnector(const QString& innerKey, const QString& keyHex,
                                               uint32_t maxFrameSize) {
    Table& registry = table();
    // Held from the lookup of the inner connector to the insertion, so the inner key cannot be
    // removed in between. createIfAbsent takes the same mutex and therefore cannot be called from
    // here.
    std::lock_guard<std::mutex> lock(registry.lock);
    const std::shared_ptr<Connector> inner = registry.connectors.value(innerKey);
    if (!inner) {
        return QString();
    }
    const QString key = innerKey + QLatin1Char('|') + keyHex;
    if (registry.connectors.contains(key)) {
        return key;
    }
    // The connector is built before insert is entered, so a keyHex refused with invalid_argument
    // leaves the table unchanged.
    try {
        registry.connectors.insert(key, std::make_shared<SafeConnector>(inner, keyHex, maxFrameSize));
    } catch (const std::invalid_argument& e) {
        logOperation("createSafeConnector", e.what());
        return QString();
    }
    return key;
}

QString ConnectorRegistry::createUsbConnector(const QString& vid, const QString& pid, const QString& serial,
                                              uint16_t interfaceClass, uint16_t interfaceSubclass,
                                              bool nonblocking) {
    return createIfAbsent(usbKey(vid, pid, serial, interfaceClass, interfaceSubclass), [&] {
        return std::make_shared<UsbConnector>(vid, pid, serial, interfaceClass, interfaceSubclass,
                                              nonblocking);
    });
}

QString ConnectorRegistry::createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                                              uint16_t interfaceSubclass, bool nonblocking) {
    return createIfAbsent(usbKey(vid, pid, interfaceClass, interfaceSubclass), [&] {
        return std::make_shared<UsbConnector>(vid, pid, interfaceClass, interfaceSubclass, nonblocking);
    });
}

QString ConnectorRegistry::createUsbConnector(const QString& devicePath, bool nonblocking) {
    return createIfAbsent(devicePath,
                          [&] { return std::make_shared<UsbConnector>(devicePath, nonblocking); });
}

QString ConnectorRegistry::createUsbConnector(const QString& key,
                                              std::shared_ptr<apache::thrift::transport::UsbDevice> device) {
    // The device is moved only if the factory runs; when the key is already registered, this
    // call's share of it is simply dropped on return.
    return createIfAbsent(key, [&] { return std::make_shared<UsbConnector>(std::move(device)); });
}

QString ConnectorRegistry::registerConnector(const QString& key, std::shared_ptr<Connector> connector) {
    if (key.isEmpty()) {
        return QString();
    }
    // A connector already under key wins: the key comes back all the same, so a caller should
    // fetch with getConnector rather than assume that its own connector was entered.
    return createIfAbsent(key, [&] { return std::move(connector); });
}

std::shared_ptr<Connector> ConnectorRegistry::getConnector(const QString& key) const {
    // The create calls answer a refusal with the empty key, so their result can be passed straight
    // in and a refusal shows up here as a null connector.
    if (key.isEmpty()) {
        return nullptr;
    }
    Table& registry = table();
    std::lock_guard<std::mutex> lock(registry.lock);
    return registry.connectors.value(key);
}

void ConnectorRegistry::removeConnector(const QString& key) {
    std::shared_ptr<Connector> removed;
    {
        Table& registry = table();
        std::lock_guard<std::mutex> lock(registry.lock);
        // take gives an empty pointer for an absent key, so removing a key twice does nothing. A
        // pair made by getContext holds shares of its own and keeps both connectors alive.
        removed = registry.connectors.take(key);
    }
    // Dropped outside the lock: a last share closes its link, which may take a while over USB.
}

std::shared_ptr<ConnectorContext> ConnectorRegistry::getContext(const QString& firstKey,
                                                                const QString& secondKey) {
    const QString key = firstKey + QLatin1Char('&') + secondKey;
    Table& registry = table();
    std::lock_guard<std::mutex> lock(registry.lock);
    // A stored pair is returned without consulting the table again, so it keeps the connectors it
    // was made with even after their keys are removed.
    if (const auto found = contexts_.value(key)) {
        return found;
    }
    const std::shared_ptr<Connector> first = registry.connectors.value(firstKey);
    const std::shared_ptr<Connector> second = registry.connectors.value(secondKey);
    // A miss is not stored, so the same request succeeds once both keys are registered.
    if (!first || !second) {
        return nullptr;
    }
    auto context = std::make_shared<ConnectorContext>(first, second);
    contexts_.insert(key, context);
    return context;
}
