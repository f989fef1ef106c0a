// The other settings tab against printer-sim: the switches show the printer's options, write them
// on a left press, and return to the printer's value when a write fails.

#include "PageTestSupport.h"

#include "FacadeCall.h"
#include "LoginContext.h"
#include "Othersettings.h"
#include "SetwrightApp.h"
#include "SystemFacade.h"
#include "widgets/CSwitchWidget.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

CSwitchWidget* outlink(Othersettings& page) {
    return page.findChild<CSwitchWidget*>(QStringLiteral("pushButton_outlink"));
}

CSwitchWidget* memCheck(Othersettings& page) {
    return page.findChild<CSwitchWidget*>(QStringLiteral("widgetMemoryCheck"));
}

// The option as a new login reads it.
QJsonValue printerOption(const char* key) {
    EXPECT_TRUE(logInAgain());
    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    SystemFacade facade(context);
    std::string text;
    EXPECT_EQ(facade.getOption(context->token(), {QLatin1String(key)}, text), 0);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value(QLatin1String(key));
}

// The page as a new login opens it.
void load(Othersettings& page) {
    page.resetForLogin();
    page.load();
}

using OthersettingsTest = PageTest;

TEST_F(OthersettingsTest, TheSwitchesShowTheOptionsAndTheRefusedSupportComesBackAtTheNextLogin) {
    SimulatedPrinter printer({}, R"({"state": {
        "options": {"illegalityExternalConnect": "true", "enableMemCheck": true},
        "deviceSettings": {"memCheckSupport": false}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    Othersettings page;
    load(page);
    EXPECT_TRUE(page.outlinkShown());
    // Only the text "true" reads as on.
    EXPECT_FALSE(page.memCheckShown());
    EXPECT_TRUE(outlink(page)->isSwitchEnabled());
    EXPECT_FALSE(memCheck(page)->isSwitchEnabled());
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("label_memoryCheck"))->isEnabled());
    EXPECT_TRUE(boxes.boxes().empty());

    // Another login: nothing is offered before its printer was read, and that printer's support
    // counts.
    page.resetForLogin();
    EXPECT_FALSE(memCheck(page)->isSwitchEnabled());
    SimulatedPrinter other;
    ASSERT_TRUE(other.running());
    ASSERT_TRUE(logInto(other));
    page.load();
    EXPECT_TRUE(memCheck(page)->isSwitchEnabled());
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("label_memoryCheck"))->isEnabled());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(OthersettingsTest, ALeftPressWritesAndOtherButtonsDoNot) {
    SimulatedPrinter printer({}, R"({"state": {"options": {"illegalityExternalConnect": "true"}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    Othersettings page;
    load(page);

    QTest::mouseClick(outlink(page), Qt::RightButton);
    EXPECT_TRUE(printer.process().calls("setOption").empty());
    EXPECT_TRUE(boxes.boxes().empty());

    QTest::mouseClick(outlink(page), Qt::LeftButton);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("设置"));
    EXPECT_FALSE(page.outlinkShown());
    EXPECT_EQ(printerOption("illegalityExternalConnect"), QJsonValue(QStringLiteral("false")));
}

TEST_F(OthersettingsTest, AFailedWriteReturnsTheSwitchToThePrintersValue) {
    SimulatedPrinter printer({}, R"({"state": {"options": {"illegalityExternalConnect": "false",
        "enableMemCheck": "false"}}, "faults": [{"method": "setOption", "action": "result", "code": 10007}]})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    Othersettings page;
    load(page);
    QSignalSpy logouts(SetwrightApp::instance(), &SetwrightApp::logout);
    QTest::mouseClick(outlink(page), Qt::LeftButton);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(page.outlinkShown());
    EXPECT_EQ(logouts.count(), 0);
    EXPECT_EQ(printerOption("illegalityExternalConnect"), QJsonValue(QStringLiteral("false")));
}

TEST_F(OthersettingsTest, TheMemoryCheckAsksFirstAndEndsTheLogin) {
    SimulatedPrinter printer({}, R"({"state": {"options": {"enableMemCheck": "false"}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    Othersettings page;
    load(page);
    QSignalSpy logouts(SetwrightApp::instance(), &SetwrightApp::logout);
    {
        qv::ScopedMessageBoxHandler no([](const qv::MessageBoxRequest&) { return 1; });
        QTest::mouseClick(memCheck(page), Qt::LeftButton);
    }
    EXPECT_FALSE(page.memCheckShown());
    EXPECT_TRUE(printer.process().calls("setOption").empty());

    BoxRecorder boxes;
    QTest::mouseClick(memCheck(page), Qt::LeftButton);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("确认设置内存检查？"));
    EXPECT_EQ(boxes.boxes()[1].icon, QMessageBox::Information);
    EXPECT_TRUE(page.memCheckShown());
    EXPECT_EQ(logouts.count(), 1);
    EXPECT_EQ(printerOption("enableMemCheck"), QJsonValue(QStringLiteral("true")));
}

// Each read and each write refused, stalled or cut in turn: a switch whose option was not read shows
// no value and takes no press, the page says once which, and what a write leaves at the printer is
// what the one message says.
TEST_F(OthersettingsTest, ASwitchNotReadIsNeitherShownNorWrittenAndAFailedWriteIsToldAsItEnded) {
    struct Case {
        const char* name;
        const char* faults;
        // Which switches were read; which one the user then flips to off ("outlink", "memCheck").
        bool outlinkRead;
        bool memCheckRead;
        const char* flipped;
        // What the printer holds afterwards, and part of the last box's text.
        const char* outlinkAfter;
        const char* memCheckAfter;
        const char* told;
        // A write that stalls, which the printer carries out once its wait is over.
        bool writeStalls;
    };
    const Case cases[] = {
        {"outlink read refused", R"([{"method": "getOption", "action": "result", "code": 5}])", false, true,
         "memCheck", "true", "false", "", false},
        {"memory check read refused",
         R"([{"method": "getOption", "action": "result", "code": 5, "after": 1}])", true, false, "outlink",
         "false", "true", "", false},
        {"outlink read stalled", R"([{"method": "getOption", "action": "stall", "seconds": 2.5}])", false,
         false, nullptr, "true", "true", "未能读取违规外联、内存检查的设置", false},
        {"outlink write refused", R"([{"method": "setOption", "action": "result", "code": 5}])", true, true,
         "outlink", "true", "true", "", false},
        {"outlink write stalled", R"([{"method": "setOption", "action": "stall", "seconds": 2.5}])", true,
         true, "outlink", "false", "true", "无法确定设置是否已生效", true},
        {"outlink write cut", R"([{"method": "setOption", "action": "close"}])", true, true, "outlink",
         "true", "true", "无法确定设置是否已生效", false},
        {"memory check write stalled", R"([{"method": "setOption", "action": "stall", "seconds": 2.5}])",
         true, true, "memCheck", "true", "false", "无法确定设置是否已生效", true},
    };
    qv::setCallDeadlineSeconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer({},
                                 std::string(R"({"state": {"options": {"illegalityExternalConnect": "true",
            "enableMemCheck": "true"}}, "faults": )") +
                                     c.faults + "}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        Othersettings page;
        load(page);
        QTest::qWait(1);
        EXPECT_EQ(outlink(page)->isSwitchEnabled(), c.outlinkRead);
        EXPECT_EQ(memCheck(page)->isSwitchEnabled(), c.memCheckRead);
        // Not read is not shown as off either: the switch is off and unusable, and the page says so.
        EXPECT_EQ(page.outlinkShown(), c.outlinkRead);
        EXPECT_EQ(page.memCheckShown(), c.memCheckRead);
        // Neither on nor off, and its caption says it was not read.
        EXPECT_EQ(outlink(page)->isKnown(), c.outlinkRead);
        EXPECT_EQ(memCheck(page)->isKnown(), c.memCheckRead);
        EXPECT_EQ(child<QLabel>(&page, "label")->text().contains(QStringLiteral("未能读取")), !c.outlinkRead);
        EXPECT_EQ(child<QLabel>(&page, "label_memoryCheck")->text().contains(QStringLiteral("未能读取")),
                  !c.memCheckRead);
        EXPECT_EQ(expectMarkedCaptionsShowWhole(&page), int{!c.outlinkRead} + int{!c.memCheckRead});
        if (!c.outlinkRead && !c.memCheckRead) {
            saveScreenshot(&page, QStringLiteral("other-settings-not-read"));
        }
        const bool allRead = c.outlinkRead && c.memCheckRead;
        ASSERT_EQ(boxes.boxes().size(), allRead ? 0u : 1u) << boxes.texts().join('|').toStdString();
        if (!allRead) {
            EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("其他配置"));
            EXPECT_TRUE(boxes.boxes()[0].text.contains(QString::fromUtf8(c.flipped ? "" : c.told)));
            // A press on a switch that was not read does nothing.
            QTest::mouseClick(c.outlinkRead ? memCheck(page) : outlink(page), Qt::LeftButton);
            EXPECT_TRUE(printer.process().calls("setOption").empty());
            EXPECT_EQ(boxes.boxes().size(), 1u);
        }
        boxes.clear();
        if (c.flipped != nullptr) {
            const bool memory = std::string(c.flipped) == "memCheck";
            QTest::mouseClick(memory ? memCheck(page) : outlink(page), Qt::LeftButton);
            // The memory check asks first.
            ASSERT_EQ(boxes.boxes().size(), memory ? 2u : 1u) << boxes.texts().join('|').toStdString();
            EXPECT_TRUE(boxes.boxes().back().text.contains(QString::fromUtf8(c.told)))
                << boxes.boxes().back().text.toStdString();
            if (c.writeStalls) {
                // Its outcome is not known: the switch shows no value until the page reads again.
                EXPECT_FALSE((memory ? memCheck(page) : outlink(page))->isSwitchEnabled());
                EXPECT_FALSE((memory ? memCheck(page) : outlink(page))->isKnown());
                ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("setOption").size() == 1; }));
            }
        }
        EXPECT_LE(printer.process().calls("setOption").size(), 1u);
        EXPECT_EQ(printerOption("illegalityExternalConnect"), QJsonValue(QLatin1String(c.outlinkAfter)));
        EXPECT_EQ(printerOption("enableMemCheck"), QJsonValue(QLatin1String(c.memCheckAfter)));
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    qv::setCallDeadlineSeconds(0);
}

} // namespace
