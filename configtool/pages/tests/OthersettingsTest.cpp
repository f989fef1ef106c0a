// The other settings tab against printer-sim: the switches show the printer's options, write them
// on a left press, and return to the printer's value when a write fails.

#include "PageTestSupport.h"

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
    page.loadOutlinkState();
    page.loadMemCheckState();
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

    page.resetForLogin();
    EXPECT_TRUE(memCheck(page)->isSwitchEnabled());
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("label_memoryCheck"))->isEnabled());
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

} // namespace
