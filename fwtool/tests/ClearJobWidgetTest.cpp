// The print-count reset form against printer-sim.
#include "QuintrelTestSupport.h"

#include "clearJobWidget.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

void configure(const BoundPrinter& bound) {
    ASSERT_TRUE(
        writeShippedToolConfig(bound.programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG), "unused"));
}

struct Row {
    const char* name;
    std::vector<std::string> faults;
    std::string state;
    std::vector<QString> shown;
    std::vector<std::string> sent;
};

TEST(ClearJobWidgetTest, ResetsThePrintCountOfTheModelsThatHaveOne) {
    const Row rows[] = {
        {"TX4460dn", {}, "", {"打印计数清零成功"}, {"factoryGetVersion", "factoryInitPrintCount"}},
        {"TW4462dn",
         {},
         R"({"deviceInfo":{"model":"Ozmira TW4462dn"}})",
         {"打印计数清零成功"},
         {"factoryGetVersion", "factoryInitPrintCount"}},
        {"other model",
         {},
         R"({"deviceInfo":{"model":"Ozmira TX9000"}})",
         {"该型号打印机不支持打印计数清零"},
         {"factoryGetVersion"}},
        {"printer refuses",
         {R"({"method":"factoryFunction","action":"result","code":5,"after":1})"},
         "",
         {"打印机拒绝清零打印计数"},
         {"factoryGetVersion", "factoryInitPrintCount"}},
        {"printer refuses with another code",
         {R"({"method":"factoryFunction","function":"factoryInitPrintCount","action":"result","code":3})"},
         "",
         {"操作失败，请检查打印机连接"},
         {"factoryGetVersion", "factoryInitPrintCount"}},
        {"device information fails",
         {R"({"method":"factoryFunction","action":"result","code":3})"},
         "",
         {"获取设备信息失败，ret:3", "操作失败，请检查打印机连接"},
         {"factoryGetVersion"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundPrinter bound(row.faults, true, QStringLiteral("0503"), "OZMIRA TX4460dn", row.state);
        configure(bound);
        BoxLog boxes;
        clearJobWidget form;
        // Return starts the reset like the button.
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_EQ(boxes.shown, row.shown);
        std::vector<std::string> sent;
        for (const auto& request : bound.standIn().factoryRequests()) {
            sent.push_back(request.functionName);
            if (request.functionName == "factoryInitPrintCount") {
                EXPECT_EQ(request.inputParam, R"({"factoryInitPrintCount":{}})");
            }
        }
        EXPECT_EQ(sent, row.sent);
        EXPECT_TRUE(form.findChild<QPushButton*>("executeCommandPushButton")->isEnabled());
    }
}

TEST(ClearJobWidgetTest, ShowsTheServerVersion) {
    BoundPrinter bound;
    configure(bound);
    BoxLog boxes;
    clearJobWidget form;
    form.findChild<QPushButton*>("pushButtonRefesh")->click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(form.findChild<QLabel*>("labelServerVersion")->text(), "server-2.4.0-1");
}

// The server version is the printer's own text: one that looks like markup shows as it stands.
TEST(ClearJobWidgetTest, ShowsAServerVersionThatLooksLikeMarkupAsItStands) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn",
                       R"({"versions": {"SERVER": "<h1>server</h1><img src='/tmp/x.png'>"}})");
    configure(bound);
    BoxLog boxes;
    clearJobWidget form;
    form.findChild<QPushButton*>("pushButtonRefesh")->click();
    auto* version = form.findChild<QLabel*>("labelServerVersion");
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(version->text(), "<h1>server</h1><img src='/tmp/x.png'>");
}

} // namespace
