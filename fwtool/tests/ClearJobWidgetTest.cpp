// The print-count reset form against printer-sim.
#include "QuintrelTestSupport.h"

#include "clearJobWidget.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

// Failures show the texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Writes the shipped config.ini into the bound printer's program folder. It returns void because
// ASSERT_TRUE needs that; a failed write is recorded but ends only this function, and the calling
// test runs on. The last argument is where DeviceInfoInputTest passes its package public key. No
// package is checked here, so its text does not matter.
void configure(const BoundPrinter& bound) {
    ASSERT_TRUE(
        writeShippedToolConfig(bound.programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG), "unused"));
}

// One printer and the outcome expected of it. faults and state go to the BoundPrinter constructor,
// with an empty state leaving the printer's defaults. shown and sent are compared whole, so order
// and extra entries count too.
struct Row {
    const char* name;
    std::vector<std::string> faults;
    std::string state;
    std::vector<QString> shown;
    std::vector<std::string> sent;
};

// The reset takes two calls: factoryGetVersion tells the model, and factoryInitPrintCount follows
// only for a model that has the count. Each row ends that sequence at a different point.
TEST(ClearJobWidgetTest, ResetsThePrintCountOfTheModelsThatHaveOne) {
    // A fault with "after":1 lets one matching call through, so factoryGetVersion succeeds and the
    // reset gets code 5. The same kind of fault without it hits factoryGetVersion itself, and no
    // reset follows. Code 5 has a refusal text of its own, while code 3 gives the general failure
    // text.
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
        // A new printer for each row, so that the fault counts and the request log start from
        // nothing. The USB name stays TX4460dn throughout: the row with model TX9000 shows that
        // the form goes by the model in the device information.
        BoundPrinter bound(row.faults, true, QStringLiteral("0503"), "OZMIRA TX4460dn", row.state);
        configure(bound);
        BoxLog boxes;
        clearJobWidget form;
        // Return starts the reset like the button.
        QTest::keyClick(&form, Qt::Key_Return);
        // The order matters where device information fails: the box with the code comes before the
        // general one.
        EXPECT_EQ(boxes.shown, row.shown);
        std::vector<std::string> sent;
        for (const auto& request : bound.standIn().factoryRequests()) {
            sent.push_back(request.functionName);
            if (request.functionName == "factoryInitPrintCount") {
                // The parameter is compared as text, so the empty object under the function's name
                // and the compact form without spaces are both fixed.
                EXPECT_EQ(request.inputParam, R"({"factoryInitPrintCount":{}})");
            }
        }
        // The full list proves that an unsupported model or a failed device information call sends
        // no reset.
        EXPECT_EQ(sent, row.sent);
        // Each ending, failures included, must leave the button usable for another try.
        EXPECT_TRUE(form.findChild<QPushButton*>("executeCommandPushButton")->isEnabled());
    }
}

// Refresh reads the version with no box on success; the expected text is the server version the
// simulated printer has by default.
TEST(ClearJobWidgetTest, ShowsTheServerVersion) {
    BoundPrinter bound;
    configure(bound);
    BoxLog boxes;
    clearJobWidget form;
    form.findChild<QPushButton*>("pushButtonRefesh")->click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(form.findChild<QLabel*>("labelServerVersion")->text(), "server-2.4.0-1");
}

// A call whose answer the printer holds while the user stops it: what the form tells follows what
// the printer then did. A stopped read ends the reset before it is sent; the printer's refusal is
// told with its own code, an answer or a call cut before one tells nothing more, and an answered
// version read shows the version. A stopped reset is told as the printer answered it, or as stopped
// with its outcome unknown when the call was cut.
TEST(ClearJobWidgetTest, AStoppedCallIsToldAsThePrinterAnswered) {
    // The question the form asks when the user stops a call. It is the first box of each row, so
    // the rows list just what comes after it.
    const QString stopQuestion = "确定停止当前过程吗？";
    const QString failed = "操作失败，请检查打印机连接";
    // Each row names the button that starts the work, the call at which it is held and the answer
    // the printer then gives. Together they cover the three calls of the form with each of the
    // three answers.
    const struct {
        const char* name;
        // Object name of the button, used both to start the work and to check that it is enabled
        // afterwards.
        const char* button;
        // The held call: the first of method (and function).
        const char* method;
        // Empty for getVersion, which is a method of its own and not a factoryFunction call.
        const char* function;
        HeldAnswer answer;
        // Every box after the stop question.
        std::vector<QString> told;
        // Text of the version label at the end. It stays empty unless the server version was read.
        QString version;
        // Whether the reset reached the printer. It is true even when the answer never came, which
        // is why the form must then call the outcome unknown.
        bool resetSent;
    } rows[] = {
        {"device information, answered",
         "executeCommandPushButton",
         "factoryFunction",
         "factoryGetVersion",
         HeldAnswer::Success,
         {},
         "",
         false},
        {"device information, refused",
         "executeCommandPushButton",
         "factoryFunction",
         "factoryGetVersion",
         HeldAnswer::Refusal,
         {"获取设备信息失败，ret:5", failed},
         "",
         false},
        {"device information, no answer",
         "executeCommandPushButton",
         "factoryFunction",
         "factoryGetVersion",
         HeldAnswer::None,
         {},
         "",
         false},
        {"server version, answered",
         "pushButtonRefesh",
         "getVersion",
         "",
         HeldAnswer::Success,
         {},
         "server-2.4.0-1",
         false},
        {"server version, refused",
         "pushButtonRefesh",
         "getVersion",
         "",
         HeldAnswer::Refusal,
         {failed},
         "",
         false},
        {"reset, carried out",
         "executeCommandPushButton",
         "factoryFunction",
         "factoryInitPrintCount",
         HeldAnswer::Success,
         {"打印计数清零成功"},
         "",
         true},
        {"reset, refused",
         "executeCommandPushButton",
         "factoryFunction",
         "factoryInitPrintCount",
         HeldAnswer::Refusal,
         {"打印机拒绝清零打印计数"},
         "",
         true},
        {"reset, no answer",
         "executeCommandPushButton",
         "factoryFunction",
         "factoryInitPrintCount",
         HeldAnswer::None,
         {"打印计数清零已停止，打印机是否已执行未知"},
         "",
         true},
        {"server version, no answer", "pushButtonRefesh", "getVersion", "", HeldAnswer::None, {}, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fault has to be given when the printer is made. Its method, function and index 0 are
        // those of the hold below, so the call that is held is also the one refused.
        BoundPrinter bound(row.answer == HeldAnswer::Refusal
                               ? std::vector<std::string>{refusalFault(row.method, row.function, 0)}
                               : std::vector<std::string>{});
        configure(bound);
        // Armed before the click, or the call would be answered before anyone could stop it.
        bound.standIn().hold().arm(row.method, row.function, 0);
        BoxLog boxes;
        clearJobWidget form;
        // The click is passed in as a function because it does not return until the call has
        // ended; the helper stops the call while the click is still running.
        EXPECT_TRUE(stopAtHeldCall(bound.standIn().hold(), row.answer,
                                   [&form, &row] { form.findChild<QPushButton*>(row.button)->click(); }));
        std::vector<QString> told{stopQuestion};
        told.insert(told.end(), row.told.begin(), row.told.end());
        EXPECT_EQ(boxes.shown, told);
        const std::vector<std::string> sent = bound.standIn().factoryFunctions();
        // Counted instead of compared as a list, since the rows differ in whether
        // factoryGetVersion came first. At most one reset may go out.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "factoryInitPrintCount"), row.resetSent ? 1 : 0);
        EXPECT_EQ(form.findChild<QLabel*>("labelServerVersion")->text(), row.version);
        EXPECT_TRUE(form.findChild<QPushButton*>(row.button)->isEnabled());
    }
}

// The server version is the printer's own text: one that looks like markup shows as it stands.
TEST(ClearJobWidgetTest, ShowsAServerVersionThatLooksLikeMarkupAsItStands) {
    // The last argument replaces the printer's SERVER version with text full of tags.
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn",
                       R"({"versions": {"SERVER": "<h1>server</h1><img src='/tmp/x.png'>"}})");
    configure(bound);
    BoxLog boxes;
    clearJobWidget form;
    form.findChild<QPushButton*>("pushButtonRefesh")->click();
    auto* version = form.findChild<QLabel*>("labelServerVersion");
    // text() gives back the same string whether or not the label renders it, so the format is what
    // proves that no tag is interpreted. With QLabel's default, AutoText, this string would be
    // taken as rich text.
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(version->text(), "<h1>server</h1><img src='/tmp/x.png'>");
}

} // namespace
