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

#include <ostream>
#include <vector>

// Failures show the texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Unwraps the members under "factorySetConfig". Text that is not JSON, or that lacks this member,
// gives an empty object, so a bad request fails the callers' checks on its values.
QJsonObject requestObject(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object().value("factorySetConfig").toObject();
}

// Builds the request without a form or a printer and checks each member against its source: the
// code, the MAC, the derived settings, the package's configuration entry and the clock.
TEST(SetConfigRequestTest, MembersFromTheCodeTheRulesAndThePackage) {
    // The MAC gets its colons but keeps its case. An empty configuration entry falls back to
    // upload/commands/config.sh. The interface is eth0 for the exact names TX4460dn and TW4462dn,
    // and eth1 for others, the lower-case tx4460dn included.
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
        // 08:30:05 at eight hours ahead of UTC. The request must carry UTC, so 00:30:05 of the
        // same day is expected below, whatever the time zone of the machine that runs the test.
        const QDateTime now(QDate(2024, 3, 1), QTime(8, 30, 5), Qt::OffsetFromUTC, 8 * 3600);
        const QString text =
            factorySetConfigRequest("QVOZMR0000460001", row.mac, derived, row.configFile, now);
        // The request has to be a single line, so the JSON is written in its compact form.
        EXPECT_FALSE(text.contains('\n'));
        const QJsonObject request = requestObject(text);
        // All eleven members are checked by name below; the count catches one that was added
        // without a check.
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

// Rules with one provider, one model and one MAC prefix, so that a wrong code or MAC is easy to
// make. pkgPath is the folder into which bind() packs the package.
const char* const kRules = R"({"series": "TX", "Provider": [{"name": "OZMIRA", "key": "OZMR"}],
    "Model": [{"name": "TX4460dn", "key": "46"}], "mackey": ["3C1A00"], "macRegExp": "[0-9A-Fa-f]{0,12}",
    "uidkey": "QV", "IPAdress": "192.168.1.100", "gateWay": "192.168.1.1", "mask": "255.255.255.0",
    "pkgPath": "packages"})";

// Joins a signed package from PackageTest with a simulated printer whose program folder holds
// config.ini, the rules and that package. The key in config.ini is the builder's own, so the
// package passes the form's check until a test changes its content.
class DeviceInfoInputTest : public PackageTest {
protected:
    // The payload and the info entries must be in the stage before bind() packs it. The info names
    // no configuration entry, which is why the identity sent later carries the default config.sh.
    void SetUp() override {
        PackageTest::SetUp();
        ASSERT_TRUE(builder_->addSignedPayload("rootfs", "identity image"));
        builder_->addInfo("TX4460dn", "2k1000p", {"rootfs=2.9.2"});
        bind();
    }
    // A printer with these faults, and a program folder with the model's package.
    void bind(const std::vector<std::string>& faults = {}) {
        // Ends the old printer first. The assignment alone would construct the new one while the
        // old still exists, and two would be bound at once.
        bound_.reset();
        bound_ = std::make_unique<BoundPrinter>(faults);
        // An ASSERT here leaves only bind(); the calling test goes on, with the failure recorded.
        ASSERT_TRUE(writeShippedToolConfig(bound_->programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG),
                                           builder_->publicKey()));
        ASSERT_TRUE(writeTestFile(bound_->programDir() + "/config.json", kRules));
        QDir(bound_->programDir()).mkpath("packages");
        // The name starts with the model, by which the form finds the package, and it is the one
        // file for that model, so the choice is clear.
        package_ = bound_->programDir() + "/packages/TX4460dn-2.9.2.tar.gz";
        ASSERT_TRUE(builder_->pack(package_));
    }
    // The printer goes before the base class clears up, in the reverse order of SetUp.
    void TearDown() override {
        bound_.reset();
        PackageTest::TearDown();
    }

    // Names of the factory calls the printer got, in order. getVersion is not among them, as it is
    // no factoryFunction call.
    std::vector<std::string> functions() const { return bound_->standIn().factoryFunctions(); }

    std::unique_ptr<BoundPrinter> bound_;
    QString package_;
};

// The whole write without a fault: the code fills the labels, then the package is uploaded, the
// identity set, the closing command run and the version read back.
TEST_F(DeviceInfoInputTest, WritesTheIdentityWithTheModelsPackage) {
    BoxLog boxes;
    DeviceInfoInput form;
    // Setting the text is enough for the form to derive all the labels checked next; no button is
    // involved.
    form.findChild<QLineEdit*>("uidLineEdit")->setText("QVOZMR0000460001");
    EXPECT_EQ(form.findChild<QLabel*>("modelLabel")->text(), "TX4460dn");
    EXPECT_EQ(form.findChild<QLabel*>("IPLabel")->text(), "192.168.1.100");
    EXPECT_EQ(form.findChild<QLabel*>("usbNameLabel")->text(), "OZMIRA TX4460dn");
    EXPECT_EQ(form.findChild<QLabel*>("pathLabel")->text(), "packages/TX4460dn-2.9.2.tar.gz");
    // The time depends on the clock, so the test just checks that the label no longer shows the
    // text for unknown.
    EXPECT_NE(form.findChild<QLabel*>("timeLabel")->text(), "未知");
    form.findChild<QLineEdit*>("macLineEdit")->setText("3c1a00aabbcc");
    // Read before the write starts, to compare with what the printer received.
    const QByteArray checked = readTestFile(package_);

    form.findChild<QPushButton*>("executeCommandpushButton")->click();
    // The order is part of the contract: the package must be there before the identity that names
    // its configuration script, and the command comes after both.
    EXPECT_EQ(functions(), (std::vector<std::string>{"factoryUpload", "factorySetConfig", "factoryCmd",
                                                     "factoryGetVersion"}));
    // The printer must hold the very bytes of the package, under its file name without the folder.
    EXPECT_EQ(bound_->firmwareFile("TX4460dn-2.9.2.tar.gz"), checked.toStdString());
    const auto requests = bound_->standIn().factoryRequests();
    // Request 1 is factorySetConfig, the second in the list checked above.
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
    // Emptying the code takes its derived values with it, so the next printer cannot get the model
    // of this one.
    EXPECT_EQ(form.findChild<QLabel*>("modelLabel")->text(), "未知");
    EXPECT_TRUE(form.findChild<QPushButton*>("executeCommandpushButton")->isEnabled());
}

// A call of the write whose answer the printer holds while the user stops the write: what the form
// tells follows what the printer then did. Before the identity goes out a stop ends the write; a
// written identity or a closing command the printer carried out is told as written, and a call
// cut before its answer as stopped with its outcome unknown.
TEST_F(DeviceInfoInputTest, AStoppedCallIsToldAsThePrinterAnswered) {
    const QString stopQuestion = "确定停止当前过程吗？";
    // Told whenever the stop came before the identity was sent, even if the upload had been
    // carried out.
    const QString notWritten = "配置信息写入已停止，打印机未写入配置信息";
    // The simulated printer keeps its old version after the command, so a write that runs to its
    // end finds 2.9.2 in the package and 2.4.0 on the printer.
    const QString versionsDiffer =
        "升级包写入失败\npkg版本: 固件版本号：2.9.2:20240301\n服务版本: server-2.4.0-1";
    // The calls sent when the write ends at the closing command. The longer list below adds the
    // version read that follows a command carried out.
    const std::vector<std::string> upToCommand{"factoryUpload", "factorySetConfig", "factoryCmd"};
    const std::vector<std::string> all{"factoryUpload", "factorySetConfig", "factoryCmd",
                                       "factoryGetVersion"};
    // The rows go through the write call by call, each with a success, a refusal and no answer.
    // Once the closing command is carried out the stop no longer ends the write: the version is
    // still read and the form is emptied.
    const struct {
        const char* name;
        // The held call: the first of method (and function).
        const char* method;
        // Empty for the getVersion call that opens the write. The later version read is
        // factoryGetVersion, a call of its own.
        const char* function;
        HeldAnswer answer;
        // Every box after the stop question.
        std::vector<QString> told;
        // The held call is included even when it got no answer, because the printer had received
        // it. Nothing may follow it unless the write goes on.
        std::vector<std::string> sent;
        // Whether the form was emptied for the next printer.
        bool reset;
    } rows[] = {
        {"version read, answered", "getVersion", "", HeldAnswer::Success, {notWritten}, {}, false},
        {"version read, refused",
         "getVersion",
         "",
         HeldAnswer::Refusal,
         {"操作失败，请检查打印机连接"},
         {},
         false},
        {"version read, no answer", "getVersion", "", HeldAnswer::None, {notWritten}, {}, false},
        {"upload, answered",
         "factoryFunction",
         "factoryUpload",
         HeldAnswer::Success,
         {notWritten},
         {"factoryUpload"},
         false},
        {"upload, refused",
         "factoryFunction",
         "factoryUpload",
         HeldAnswer::Refusal,
         {"升级包写入失败 错误码：5"},
         {"factoryUpload"},
         false},
        {"upload, no answer",
         "factoryFunction",
         "factoryUpload",
         HeldAnswer::None,
         {notWritten},
         {"factoryUpload"},
         false},
        {"identity, written",
         "factoryFunction",
         "factorySetConfig",
         HeldAnswer::Success,
         {"配置信息已写入，写入已停止，更新命令未执行"},
         {"factoryUpload", "factorySetConfig"},
         false},
        {"identity, refused",
         "factoryFunction",
         "factorySetConfig",
         HeldAnswer::Refusal,
         {"配置信息写入失败 错误码：5"},
         {"factoryUpload", "factorySetConfig"},
         false},
        {"identity, no answer",
         "factoryFunction",
         "factorySetConfig",
         HeldAnswer::None,
         {"配置信息写入已停止，打印机是否已写入配置信息未知"},
         {"factoryUpload", "factorySetConfig"},
         false},
        {"closing command, carried out",
         "factoryFunction",
         "factoryCmd",
         HeldAnswer::Success,
         {versionsDiffer},
         all,
         true},
        {"closing command, refused",
         "factoryFunction",
         "factoryCmd",
         HeldAnswer::Refusal,
         {"配置信息写入失败 错误码：5"},
         upToCommand,
         false},
        {"closing command, no answer",
         "factoryFunction",
         "factoryCmd",
         HeldAnswer::None,
         {"配置信息已写入，更新命令已停止，打印机是否已执行更新未知"},
         upToCommand,
         false},
        {"version read after the command, answered",
         "factoryFunction",
         "factoryGetVersion",
         HeldAnswer::Success,
         {versionsDiffer},
         all,
         true},
        {"version read after the command, refused",
         "factoryFunction",
         "factoryGetVersion",
         HeldAnswer::Refusal,
         {"读取打印机固件版本失败", versionsDiffer},
         all,
         true},
        {"version read after the command, no answer",
         "factoryFunction",
         "factoryGetVersion",
         HeldAnswer::None,
         {"配置信息写入成功\n服务版本: server-2.4.0-1"},
         all,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the printer of SetUp or of the row before, so no request or fault carries over.
        // A refusal is set for the same call that is held below.
        bind(row.answer == HeldAnswer::Refusal
                 ? std::vector<std::string>{refusalFault(row.method, row.function, 0)}
                 : std::vector<std::string>{});
        // After bind(), since the hold belongs to the printer made there, and before the click
        // that leads to the call.
        bound_->standIn().hold().arm(row.method, row.function, 0);
        BoxLog boxes;
        DeviceInfoInput form;
        // A valid code and MAC, without which the form would end at its input checks and never
        // reach the held call.
        form.findChild<QLineEdit*>("uidLineEdit")->setText("QVOZMR0000460001");
        form.findChild<QLineEdit*>("macLineEdit")->setText("3C1A00AABBCC");
        // The click runs the write to its end, so the helper gets it as a function and stops it
        // while the call is held.
        EXPECT_TRUE(stopAtHeldCall(bound_->standIn().hold(), row.answer, [&form] {
            form.findChild<QPushButton*>("executeCommandpushButton")->click();
        }));
        std::vector<QString> told{stopQuestion};
        told.insert(told.end(), row.told.begin(), row.told.end());
        EXPECT_EQ(boxes.shown, told);
        EXPECT_EQ(functions(), row.sent);
        // An emptied code field stands for the reset form. After a write that stopped early the
        // input stays, so that the user can try again without typing it anew.
        EXPECT_EQ(form.findChild<QLineEdit*>("uidLineEdit")->text().isEmpty(), row.reset);
        EXPECT_TRUE(form.findChild<QPushButton*>("executeCommandpushButton")->isEnabled());
    }
}

// The rules file names the provider, the model and the address: texts that look like markup show as
// they stand.
TEST_F(DeviceInfoInputTest, RulesThatLookLikeMarkupShowAsTheyStand) {
    // Overwrites the rules from bind(), before the form is made. Name, model and address now hold
    // tags, while the keys OZMR and 46 stay, so the usual code still leads to them.
    ASSERT_TRUE(writeTestFile(bound_->programDir() + "/config.json",
                              R"({"series": "TX", "Provider": [{"name": "<h1>OZ", "key": "OZMR"}],
        "Model": [{"name": "<img src='x.png'>", "key": "46"}], "mackey": ["3C1A00"],
        "macRegExp": "[0-9A-Fa-f]{0,12}", "uidkey": "QV", "IPAdress": "<a href='file:///etc/shadow'>a<b",
        "gateWay": "192.168.1.1", "mask": "255.255.255.0", "pkgPath": "packages"})"));
    // The model is part of the file name, so the package needs the tags too. Its content is not
    // looked at here, as nothing is written to the printer.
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
        // The format is the real check: text() returns the tags unchanged even from a label that
        // renders them.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), row.text);
    }
    auto* path = form.findChild<QLabel*>("pathLabel");
    auto* pathRest = form.findChild<QLabel*>("label_path_part");
    // The form divides the path between two labels; joined, they must give the full path with
    // nothing lost at the cut.
    EXPECT_EQ(path->text() + pathRest->text(), "packages/<img src='x.png'>-2.9.2.tar.gz");
    // The error labels are included although they are not filled in this test, as their format is
    // set beforehand.
    for (const char* name : {"pathLabel", "label_path_part", "labelUICError", "labelMacError"}) {
        EXPECT_EQ(form.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// Each row fails one check, and the message shows which. The first code has 15 characters and the
// second MAC 10; then come a MAC prefix missing from mackey, a wrong code prefix and the model key
// 99, which the rules do not list.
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
        // One form and one log serve all rows, so the box of the row before must go.
        boxes.shown.clear();
        form.findChild<QLineEdit*>("uidLineEdit")->setText(row.uid);
        form.findChild<QLineEdit*>("macLineEdit")->setText(row.mac);
        form.findChild<QPushButton*>("executeCommandpushButton")->click();
        // ASSERT, because the next line reads the first box and there must be one.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0], row.message);
    }
    // Checked once after all rows: none of them may have sent a factory call.
    EXPECT_TRUE(functions().empty());

    // While typing, the rules' message goes into the form.
    form.findChild<QLineEdit*>("uidLineEdit")->setText("XX");
    EXPECT_EQ(form.findChild<QLabel*>("labelUICError")->text(), "识别码前缀错误");
    // isHidden() tells whether the label itself was hidden. isVisible() would be false in any
    // case, as the form is never shown.
    EXPECT_FALSE(form.findChild<QLabel*>("labelUICError")->isHidden());
    form.findChild<QLineEdit*>("macLineEdit")->setText("001122");
    EXPECT_FALSE(form.findChild<QLabel*>("labelMacError")->isHidden());
    // The rules list 3C1A00: the prefix is compared without regard to case, and the error goes
    // away as soon as it fits.
    form.findChild<QLineEdit*>("macLineEdit")->setText("3c1a00");
    EXPECT_TRUE(form.findChild<QLabel*>("labelMacError")->isHidden());
}

// The form checks the package before the first factory call, so a failed check leaves the printer
// untouched.
TEST_F(DeviceInfoInputTest, ATamperedPackageIsNotUploaded) {
    // Changes the payload after it was signed, then packs again over the good package. The archive
    // itself is well formed; just the content no longer fits its signature.
    ASSERT_TRUE(writeTestFile(builder_->stage() + "/rootfs.cry", "tampered"));
    ASSERT_TRUE(builder_->pack(package_));
    BoxLog boxes;
    DeviceInfoInput form;
    form.findChild<QLineEdit*>("uidLineEdit")->setText("QVOZMR0000460001");
    form.findChild<QLineEdit*>("macLineEdit")->setText("3C1A00AABBCC");
    form.findChild<QPushButton*>("executeCommandpushButton")->click();
    // The one box names the failed check, with no second message about the write.
    EXPECT_EQ(boxes.shown, (std::vector<QString>{"升级包校验失败"}));
    EXPECT_TRUE(functions().empty());
}

} // namespace
