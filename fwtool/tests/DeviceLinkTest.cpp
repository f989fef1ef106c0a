// The device link binds the first printer the scan finds and builds its connector chain by model.
#include "DeviceLink.h"
#include "Controler.h"
#include "ToolConfig.h"

#include "ConnectorRegistry.h"
#include "FakeUsbBus.h"
#include "SafeConnector.h"
#include "UsbDeviceInfo.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The scan over a bus of the test's own; the connectors are the real ones, never opened.
class BusAccess : public UsbAccess {
public:
    struct Made {
        uint16_t interfaceClass;
        uint16_t interfaceSubclass;
        bool nonblocking;
    };

    QList<UsbDeviceInfo> scan(const QList<QPair<QString, QString>>& pairs) override {
        return scanUsbDevices(pairs, bus);
    }
    QString createUsbConnector(const QString& vid, const QString& pid, uint16_t interfaceClass,
                               uint16_t interfaceSubclass, bool nonblocking) override {
        const QString key =
            UsbAccess::createUsbConnector(vid, pid, interfaceClass, interfaceSubclass, nonblocking);
        if (!keys.contains(key)) {
            made.push_back({interfaceClass, interfaceSubclass, nonblocking});
        }
        keys.append(key);
        return key;
    }

    std::shared_ptr<FakeUsbBus> bus = std::make_shared<FakeUsbBus>();
    std::vector<Made> made;
    QStringList keys;
};

class DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        setToolProgramDir(programDir_.path());
        DeviceLink::setUsbAccess(access_);
    }
    void TearDown() override {
        DeviceLink::instance()->resetConnectors();
        DeviceLink::setUsbAccess(nullptr);
        setToolProgramDir(QString());
    }

    static FakeUsbBus::Device printer(uint16_t productId, const char* product,
                                      std::vector<UsbChannel> interfaces) {
        FakeUsbBus::Device device;
        device.vendorId = 0x3c1a;
        device.productId = productId;
        device.product = product;
        device.interfaces = std::move(interfaces);
        return device;
    }

    QTemporaryDir programDir_; // no config.ini: the default ids, which the shipped file also lists
    std::shared_ptr<BusAccess> access_ = std::make_shared<BusAccess>();
};

struct ModelRow {
    const char* product;
    std::vector<UsbChannel> interfaces;
    uint16_t interfaceClass;
    uint16_t interfaceSubclass;
    bool nonblocking;
};

TEST_F(DeviceLinkTest, BuildsTheChainThatEachModelNeeds) {
    const ModelRow rows[] = {
        {"OZMIRA TX8150dn", {{0, 7, 1, 2}, {1, 255, 3, 0}}, 7, 3, false},
        {"OZMIRA TX4150dn", {{0, 255, 3, 0}}, 7, 3, false},
        {"OZMIRA TX4460dn", {{0, 7, 1, 2}, {1, 255, 3, 0}}, 255, 255, true},
        {"OZMIRA TX4460dn", {{0, 255, 3, 0}, {1, 7, 1, 2}}, 7, 1, true},
        {"OZMIRA TW4462dn", {{0, 7, 1, 2}, {1, 255, 3, 0}}, 255, 3, true},
    };
    DeviceLink* link = DeviceLink::instance();
    for (const ModelRow& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " " + std::to_string(row.interfaces.back().interfaceClass));
        access_->bus->unplugAll();
        // Each on a port of its own: the scan keeps the record of a printer it already knows.
        FakeUsbBus::Device device = printer(0x0501, row.product, row.interfaces);
        device.ports = {static_cast<uint8_t>(&row - rows + 1)};
        access_->bus->plug(device);
        access_->made.clear();
        access_->keys.clear();
        refreshDeviceLink();
        EXPECT_EQ(link->vidPid(), "3c1a:0501");
        EXPECT_EQ(Controler::instance()->deviceModel(), link->modelName());

        const std::shared_ptr<Connector> first = link->connector();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(dynamic_cast<SafeConnector*>(first.get()), nullptr);
        EXPECT_EQ(first->type(), Connector::usbType());
        ASSERT_EQ(access_->made.size(), 1u);
        EXPECT_EQ(access_->made[0].interfaceClass, row.interfaceClass);
        EXPECT_EQ(access_->made[0].interfaceSubclass, row.interfaceSubclass);
        EXPECT_EQ(access_->made[0].nonblocking, row.nonblocking);

        // Again without a reset: the same chain, each key listed once.
        EXPECT_EQ(link->connector(), first);
        EXPECT_EQ(link->connectorKeys().size(), 2);
        EXPECT_EQ(access_->made.size(), 1u);

        // A reset removes both; the next call builds a new chain.
        const QStringList keys = link->connectorKeys();
        link->resetConnectors();
        EXPECT_TRUE(link->connectorKeys().isEmpty());
        for (const QString& key : keys) {
            EXPECT_EQ(ConnectorRegistry().getConnector(key), nullptr);
        }
        EXPECT_NE(link->connector(), first);
    }
}

TEST_F(DeviceLinkTest, KeepsItsBindingWhenTheScanFindsNothingUsable) {
    DeviceLink* link = DeviceLink::instance();
    access_->bus->plug(printer(0x0501, "OZMIRA TX4460dn", {{0, 7, 1, 2}}));
    refreshDeviceLink();
    ASSERT_EQ(link->vidPid(), "3c1a:0501");
    const QString model = link->modelName();

    // Gone from the bus: the old record stays, and its call will fail and reset.
    access_->bus->unplugAll();
    refreshDeviceLink();
    EXPECT_EQ(link->vidPid(), "3c1a:0501");
    EXPECT_EQ(link->modelName(), model);

    // A printer without interfaces is not bound.
    access_->bus->plug(printer(0x0501, "OZMIRA TW4462dn", {}));
    refreshDeviceLink();
    EXPECT_EQ(link->modelName(), model);

    // A printer whose ids are not listed is not seen.
    access_->bus->unplugAll();
    access_->bus->plug(printer(0x0999, "OZMIRA TW4462dn", {{0, 7, 1, 2}}));
    refreshDeviceLink();
    EXPECT_EQ(link->modelName(), model);
}

} // namespace
