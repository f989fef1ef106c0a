// The process-wide connector registry: its keys, one connector per key whichever handle or thread
// asks, and connectors that outlive their removal while someone holds them.

#include "ClientTestSupport.h"

#include "Connector.h"
#include "ConnectorRegistry.h"
#include "SharedSettings.h"
#include "UsbIds.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Removes the keys a test made from the process-wide table.
class ConnectorRegistryTest : public ::testing::Test {
protected:
    // The table outlives the fixture, so a key left in it would still be found by later tests in
    // the same process.
    void TearDown() override {
        ConnectorRegistry registry;
        for (const QString& key : made_) {
            registry.removeConnector(key);
        }
    }
    // Hands the key back so that it can wrap a create call inside an expectation.
    QString keep(const QString& key) {
        made_ << key;
        return key;
    }

    QStringList made_;
};

TEST_F(ConnectorRegistryTest, KeysAreMadeAsTheConnectionTextsSay) {
    const QString keyText = SharedSettings::instance().builtInKeyText();
    const QString vid = UsbIds::kVendorId;
    const QString pid = UsbIds::kFirstInterfaceProductA;
    ConnectorRegistry registry;

    const QString socket = keep(registry.createSocketConnector(QStringLiteral("127.0.0.5"), 9202));
    EXPECT_EQ(socket, QStringLiteral("127.0.0.5:9202"));
    // A secured key is the inner connector's key, a bar and the key text, so one link can be
    // registered both plain and secured.
    EXPECT_EQ(keep(registry.createSafeConnector(socket, keyText)), socket + QLatin1Char('|') + keyText);

    struct UsbCase {
        uint16_t interfaceClass;
        uint16_t interfaceSubclass;
        QString key;
    };
    // The ids are expected in upper case. The interface class follows the serial number with no
    // separator, in decimal: class 7 and subclass 1 after SER give "SER7:1".
    const QString prefix = vid.toUpper() + QLatin1Char(':') + pid.toUpper() + QStringLiteral(":SER");
    const UsbCase cases[] = {{7, 1, prefix + QStringLiteral("7:1")},
                             {255, 0, prefix + QStringLiteral("255:0")}};
    for (const UsbCase& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(keep(registry.createUsbConnector(vid, pid, QStringLiteral("SER"), c.interfaceClass,
                                                   c.interfaceSubclass, true)),
                  c.key);
    }
    // A device path is its own key, unchanged.
    EXPECT_EQ(keep(registry.createUsbConnector(QStringLiteral("/dev/usb/lp7"), false)),
              QStringLiteral("/dev/usb/lp7"));
    // The firmware tool's form: the class and subclass as the characters of those codes.
    EXPECT_EQ(keep(registry.createUsbConnector(vid, pid, 7, 1, false)),
              vid.toUpper() + QLatin1Char(':') + pid.toUpper() + QLatin1Char(':') + QChar(7) +
                  QLatin1Char(':') + QChar(1));

    // The type names the underlying link: the secured connector below reports "socket" like the
    // plain one it wraps.
    EXPECT_EQ(registry.getConnector(socket)->type(), QStringLiteral("socket"));
    EXPECT_EQ(registry.getConnector(cases[0].key)->type(), QStringLiteral("usb"));
    EXPECT_EQ(registry.getConnector(socket + QLatin1Char('|') + keyText)->type(), QStringLiteral("socket"));
}

TEST_F(ConnectorRegistryTest, EveryHandleFindsTheSameConnector) {
    // Each ConnectorRegistry() here is a temporary that is gone at the end of its expression, so
    // the connector has to live in the shared table, not in the handle.
    const QString key = keep(ConnectorRegistry().createSocketConnector(QStringLiteral("127.0.0.5"), 9202));
    EXPECT_EQ(ConnectorRegistry().createSocketConnector(QStringLiteral("127.0.0.5"), 9202), key);
    EXPECT_EQ(ConnectorRegistry().getConnector(key), ConnectorRegistry().getConnector(key));

    // Letter case of the ids and the nonblocking flag make no other USB connector.
    ConnectorRegistry registry;
    const QString lower = keep(registry.createUsbConnector(QStringLiteral("3c1a"), QStringLiteral("050a"),
                                                           QStringLiteral("S"), 255, 0, true));
    // Not passed to keep(): the key must equal the one already recorded, and one removal is
    // enough.
    const QString upper = registry.createUsbConnector(QStringLiteral("3C1A"), QStringLiteral("050A"),
                                                      QStringLiteral("S"), 255, 0, false);
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(registry.getConnector(lower), registry.getConnector(upper));
}

TEST_F(ConnectorRegistryTest, SecuredConnectorNeedsARegisteredInnerOne) {
    ConnectorRegistry registry;
    // No connector was made for this address in the test. The refusal shows as an empty key, not
    // as an exception.
    EXPECT_TRUE(registry
                    .createSafeConnector(QStringLiteral("127.0.0.6:9202"),
                                         SharedSettings::instance().builtInKeyText())
                    .isEmpty());
    // Looking up the empty key that a refusal returns gives a null pointer.
    EXPECT_FALSE(registry.getConnector(QString()));
    // The refused call must not have registered the inner connector on its own either.
    EXPECT_FALSE(registry.getConnector(QStringLiteral("127.0.0.6:9202")));
}

TEST_F(ConnectorRegistryTest, RemovedConnectorLivesWhileSomeoneHoldsIt) {
    // Something to connect to, so that the held connector's link is really open.
    const LoopbackListener listener;

    ConnectorRegistry registry;
    // Not recorded with keep(), since the test removes the key itself.
    const QString key = registry.createSocketConnector(QStringLiteral("127.0.0.1"), listener.port());
    std::shared_ptr<Connector> held = registry.getConnector(key);
    // Watches the connector without adding an owner, so it can tell when the last one lets go.
    const std::weak_ptr<Connector> watch = held;
    QString owner;
    // The listener never accepts, but its backlog lets the connection complete, so the acquire can
    // succeed.
    ASSERT_EQ(held->acquire(owner), 0);

    registry.removeConnector(key);
    // Removal takes effect for lookups at once, while the held pointer keeps the object alive and
    // its link can still be released.
    EXPECT_FALSE(registry.getConnector(key));
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(held->release(owner, false));
    held.reset();
    // held was the last owner; an expired watch proves that the registry kept no reference of its
    // own.
    EXPECT_TRUE(watch.expired());

    // An absent key changes nothing.
    registry.removeConnector(key);
    registry.removeConnector(QStringLiteral("no such link"));
}

TEST_F(ConnectorRegistryTest, PairsAreMadeOnlyOfRegisteredConnectors) {
    ConnectorRegistry registry;
    const QString first = keep(registry.createSocketConnector(QStringLiteral("127.0.0.7"), 9202));
    const QString second = keep(registry.createSocketConnector(QStringLiteral("127.0.0.7"), 9201));
    const auto pair = registry.getContext(first, second);
    // Stops the test here on a null pair, because the next lines dereference it.
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first(), registry.getConnector(first));
    EXPECT_EQ(pair->second(), registry.getConnector(second));
    // Asking the same handle again for the same two keys gives the same pair object, not an equal
    // copy.
    EXPECT_EQ(registry.getContext(first, second), pair);
    EXPECT_FALSE(registry.getContext(first, QStringLiteral("absent")));
    // Another handle has a pair table of its own.
    EXPECT_NE(ConnectorRegistry().getContext(first, second), pair);
}

TEST_F(ConnectorRegistryTest, ThreadsAskingAtOnceShareOneConnector) {
    constexpr int kThreads = 8;
    // Sized before the threads start. Each thread writes only its own slot, so the vector needs no
    // lock.
    std::vector<std::shared_ptr<Connector>> found(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&found, i] {
            for (int round = 0; round < 50; ++round) {
                ConnectorRegistry registry;
                const QString key = registry.createSocketConnector(QStringLiteral("127.0.0.8"), 9202);
                // Later rounds overwrite earlier ones, so the slot ends with the connector of
                // round 49. Nobody removes the shared key meanwhile, so all threads must end with
                // the same object.
                found[i] = registry.getConnector(key);
                // Other links come and go meanwhile.
                const QString other =
                    registry.createSocketConnector(QStringLiteral("127.0.0.8"), 10000 + i * 100 + round);
                // The ports of two threads never overlap: thread 0 uses 10000 to 10049, thread 1
                // uses 10100 to 10149, and thread 7 ends at 10749. Each removal therefore hits
                // only the thread's own link.
                registry.removeConnector(other);
            }
        });
    }
    for (std::thread& thread : threads) {
        // The joins must come before found is read, as they make the threads' writes visible here.
        thread.join();
    }
    // Recorded on the test's thread after the joins, because made_ has no lock.
    keep(QStringLiteral("127.0.0.8:9202"));
    // found still owns the connectors, so none can be freed and its address reused while the raw
    // pointers are compared.
    const std::set<Connector*> distinct = [&] {
        std::set<Connector*> pointers;
        for (const auto& connector : found) {
            pointers.insert(connector.get());
        }
        return pointers;
    }();
    EXPECT_EQ(distinct.size(), 1u);
    // Eight null pointers would also make a set of size one, so the single entry is checked as
    // well.
    EXPECT_NE(*distinct.begin(), nullptr);
}

} // namespace
