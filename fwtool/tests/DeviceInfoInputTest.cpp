// The device identity form: its "factorySetConfig" request, and the write sequence against
// printer-sim with a package of the model in the program folder.
#include "QuintrelTestSupport.h"

#include "DeviceInfoInput.h"
#include "PackageBuilder.h"
#include "ToolConfig.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

QJsonObject requestObject(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object().value("factorySetConfig").toObject();
}

TEST(SetConfigRequestTest, MembersFromTheCodeTheRulesAndThePackage) {
    const struct {
        const char* name;
        const char* mac;
        const char* model;
        const char* configFile;
        const char* sentMac;
        const char* sentConfigFile;
        const char* externalInterface;
    } rows[] = {
        {"TX4460dn", "3C1A00AABBCC", "TX4460dn", "upload/commands/tx.sh", "3C:1A:00:AA:BB:CC",
         "upload/commands/tx.sh", "eth0"},
        {"TW4462dn, no config entry", "3c1a00aabbcc", "TW4462dn", "", "3c:1a:00:aa:bb:cc",
         "upload/commands/config.sh", "eth0"},
        {"lower-case model", "3C1A00AABBCC", "tx4460dn", "", "3C:1A:00:AA:BB:CC", "upload/commands/config.sh",
         "eth1"},
        {"other model", "3C1A00AABBCC", "TX5000", "", "3C:1A:00:AA:BB:CC", "upload/commands/config.sh",
         "eth1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceConfig derived;
        derived.provider = "OZMIRA";
        derived.model = row.model;
        derived.ipAddress = "192.168.1.100";
        derived.mask = "255.255.255.0";
        derived.gateway = "192.168.1.1";
        const QDateTime now(QDate(2024, 3, 1), QTime(8, 30, 5), Qt::OffsetFromUTC, 8 * 3600);
        const QString text =
            factorySetConfigRequest("QVOZMR0000460001", row.mac, derived, row.configFile, now);
        EXPECT_FALSE(text.contains('\n'));
        const QJsonObject request = requestObject(text);
        EXPECT_EQ(request.size(), 11);
        EXPECT_EQ(request.value("uid").toString(), "QVOZMR0000460001");
        EXPECT_EQ(request.value("appUuid").toString(), "5C2E8A41-0D7B-4F93-A6E2-1B94C07D3E58");
        EXPECT_EQ(request.value("mac").toString(), row.sentMac);
        EXPECT_EQ(request.value("usbName").toString(), QString("OZMIRA ") + row.model);
        EXPECT_EQ(request.value("ip").toString(), "192.168.1.100");
        EXPECT_EQ(request.value("mask").toString(), "255.255.255.0");
        EXPECT_EQ(request.value("gateWay").toString(), "192.168.1.1");
        EXPECT_EQ(request.value("model").toString(), row.model);
        EXPECT_EQ(request.value("time").toString(), "2024-03-01 00:30:05");
        EXPECT_EQ(request.value("configFile").toString(), row.sentConfigFile);
        EXPECT_EQ(request.value("externalInterface").toString(), row.externalInterface);
    }
}

const char* const kRules = R"({"series": "TX", "Provider": [{"name": "OZMIRA", "key": "OZMR"}],
    "Model": [{"name": "TX4460dn", "key": "46"}], "mackey": ["3C1A00"], "macRegExp": "[0-9A-Fa-f]{0,12}",
    "uidkey": "QV", "IPAdress": "192.168.1.100", "gateWay": "192.168.1.1", "mask": "255.255.255.0",
    "pkgPath": "packages"})";

class DeviceInfoInputTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        bound_ = std::make_unique<BoundPrinter>();
        ASSERT_TRUE(writeShippedToolConfig(bound_->programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG),
                                           builder_->publicKey()));
        ASSERT_TRUE(writeTestFile(bound_->programDir() + "/config.json", kRules));
        QDir(bound_->programDir()).mkpath("packages");
        ASSERT_TRUE(builder_->addSignedPayload("rootfs", "identity image"));
        builder_->addInfo("TX4460dn", "2k1000p", {"rootfs=2.9.2"});
        package_ = bound_->programDir() + "/packages/TX4460dn-2.9.2.tar.gz";
        ASSERT_TRUE(builder_->pack(package_));
    }
    void TearDown() override {
        bound_.reset();
        PackageTest::TearDown();
    }

    std::vector<std::string> functions() const { return bound_->standIn().factoryFunctions(); }

    std::unique_ptr<BoundPrinter> bound_;
    QString package_;
};

TEST_F(DeviceInfoInputTest, WritesTheIdentityWithTheModelsPackage) {
    BoxLog boxes;
    DeviceInfoInput form;
    form.findChild<QLineEdit*>("uidLineEdit")->setText("QVOZMR0000460001");
    EXPECT_EQ(form.findChild<QLabel*>("modelLabel")->text(), "TX4460dn");
    EXPECT_EQ(form.findChild<QLabel*>("IPLabel")->text(), "192.168.1.100");
    EXPECT_EQ(form.findChild<QLabel*>("usbNameLabel")->text(), "OZMIRA TX4460dn");
    EXPECT_EQ(form.findChild<QLabel*>("pathLabel")->text(), "packages/TX4460dn-2.9.2.tar.gz");
    EXPECT_NE(form.findChild<QLabel*>("timeLabel")->text(), "未知");
    form.findChild<QLineEdit*>("macLineEdit")->setText("3c1a00aabbcc");
    const QByteArray checked = readTestFile(package_);

    form.findChild<QPushButton*>("executeCommandpushButton")->click();
    EXPECT_EQ(functions(), (std::vector<std::string>{"factoryUpload", "factorySetConfig", "factoryCmd",
                                                     "factoryGetVersion"}));
    EXPECT_EQ(bound_->firmwareFile("TX4460dn-2.9.2.tar.gz"), checked.toStdString());
    const auto requests = bound_->standIn().factoryRequests();
    const QJsonObject identity = requestObject(QString::fromStdString(requests.at(1).inputParam));
    EXPECT_EQ(identity.value("mac").toString(), "3c:1a:00:aa:bb:cc");
    EXPECT_EQ(identity.value("model").toString(), "TX4460dn");
    EXPECT_EQ(identity.value("configFile").toString(), "upload/commands/config.sh");
    // The printer still runs its old firmware: the versions differ.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0],
              "升级包写入失败\npkg版本: 固件版本号：2.9.2:20240301\n服务版本: server-2.4.0-1");
    // The form is ready for the next printer.
    EXPECT_TRUE(form.findChild<QLineEdit*>("uidLineEdit")->text().isEmpty());
    EXPECT_EQ(form.findChild<QLabel*>("modelLabel")->text(), "未知");
    EXPECT_TRUE(form.findChild<QPushButton*>("executeCommandpushButton")->isEnabled());
}

// The rules file names the provider, the model and the address: texts that look like markup show as
// they stand.
TEST_F(DeviceInfoInputTest, RulesThatLookLikeMarkupShowAsTheyStand) {
    ASSERT_TRUE(writeTestFile(bound_->programDir() + "/config.json",
                              R"({"series": "TX", "Provider": [{"name": "<h1>OZ", "key": "OZMR"}],
        "Model": [{"name": "<img src='x.png'>", "key": "46"}], "mackey": ["3C1A00"],
        "macRegExp": "[0-9A-Fa-f]{0,12}", "uidkey": "QV", "IPAdress": "<a href='file:///etc/shadow'>a<b",
        "gateWay": "192.168.1.1", "mask": "255.255.255.0", "pkgPath": "packages"})"));
    ASSERT_TRUE(writeTestFile(bound_->programDir() + "/packages/<img src='x.png'>-2.9.2.tar.gz", "x"));
    BoxLog boxes;
    DeviceInfoInput form;
    form.findChild<QLineEdit*>("uidLineEdit")->setText("QVOZMR0000460001");
    const struct {
        const char* label;
        QString text;
    } rows[] = {
        {"modelLabel", "<img src='x.png'>"},
        {"usbNameLabel", "<h1>OZ <img src='x.png'>"},
        {"IPLabel", "<a href='file:///etc/shadow'>a<b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto* label = form.findChild<QLabel*>(row.label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), row.text);
    }
    auto* path = form.findChild<QLabel*>("pathLabel");
    auto* pathRest = form.findChild<QLabel*>("label_path_part");
    EXPECT_EQ(path->text() + pathRest->text(), "packages/<img src='x.png'>-2.9.2.tar.gz");
    for (const char* name : {"pathLabel", "label_path_part", "labelUICError", "labelMacError"}) {
        EXPECT_EQ(form.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DeviceInfoInputTest, BadInputSendsNothing) {
    BoxLog boxes;
    DeviceInfoInput form;
    const struct {
        const char* uid;
        const char* mac;
        const char* message;
    } rows[] = {
        {"QVOZMR000046000", "3C1A00AABBCC", "识别码必须为16个字符"},
        {"QVOZMR0000460001", "3C1A00AABB", "MAC地址必须为12个字符"},
        {"QVOZMR0000460001", "001122AABBCC", "MAC地址前缀不在允许范围内"},
        {"XXOZMR0000460001", "3C1A00AABBCC", "识别码前缀错误"},
        {"QVOZMR0000990001", "3C1A00AABBCC", "识别码中的型号代码无效"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uid);
        boxes.shown.clear();
        form.findChild<QLineEdit*>("uidLineEdit")->setText(row.uid);
        form.findChild<QLineEdit*>("macLineEdit")->setText(row.mac);
        form.findChild<QPushButton*>("executeCommandpushButton")->click();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0], row.message);
    }
    EXPECT_TRUE(functions().empty());

    // While typing, the rules' message goes into the form.
    form.findChild<QLineEdit*>("uidLineEdit")->setText("XX");
    EXPECT_EQ(form.findChild<QLabel*>("labelUICError")->text(), "识别码前缀错误");
    EXPECT_FALSE(form.findChild<QLabel*>("labelUICError")->isHidden());
    form.findChild<QLineEdit*>("macLineEdit")->setText("001122");
    EXPECT_FALSE(form.findChild<QLabel*>("labelMacError")->isHidden());
    form.findChild<QLineEdit*>("macLineEdit")->setText("3c1a00");
    EXPECT_TRUE(form.findChild<QLabel*>("labelMacError")->isHidden());
}

TEST_F(DeviceInfoInputTest, ATamperedPackageIsNotUploaded) {
    ASSERT_TRUE(writeTestFile(builder_->stage() + "/rootfs.cry", "tampered"));
    ASSERT_TRUE(builder_->pack(package_));
    BoxLog boxes;
    DeviceInfoInput form;
    form.findChild<QLineEdit*>("uidLineEdit")->setText("QVOZMR0000460001");
    form.findChild<QLineEdit*>("macLineEdit")->setText("3C1A00AABBCC");
    form.findChild<QPushButton*>("executeCommandpushButton")->click();
    EXPECT_EQ(boxes.shown, (std::vector<QString>{"升级包校验失败"}));
    EXPECT_TRUE(functions().empty());
}

} // namespace
