// The calibration tab against printer-sim: the support flag, the four margins read and written,
// and what a failed save leaves behind.

#include "PageTestSupport.h"

#include "ConnectionErrorText.h"
#include "InputTrayCalibrationDialog.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// Finds a margin box by its object name. findChild gives null for a name the dialog does not have
// and the callers use the result unchecked, so renaming a box in the form means renaming it here
// too.
QSpinBox* spin(InputTrayCalibrationDialog& dialog, const char* name) {
    return dialog.findChild<QSpinBox*>(QLatin1String(name));
}

QPushButton* saveButton(InputTrayCalibrationDialog& dialog) {
    return dialog.findChild<QPushButton*>(QStringLiteral("pushButton"));
}

using InputTrayCalibrationTest = PageTest;

// The support flag is matched by JSON type as well as by value: the string "true" and the number 1
// both read as not supported. The read itself still succeeds with 0, so a wrong type counts as a
// plain no and not as an error.
TEST_F(InputTrayCalibrationTest, OnlyTheJsonTrueOffersTheTab) {
    struct Case {
        const char* value;
        bool supported;
    };
    const Case cases[] = {{"true", true}, {"\"true\"", false}, {"1", false}};
    for (const Case& entry : cases) {
        // entry.value is pasted in as raw JSON, so its own quotes decide between a boolean and a
        // string. The three closing braces end deviceSettings, state and the whole scenario.
        SimulatedPrinter printer(
            {}, std::string(R"({"state": {"deviceSettings": {"inputTrayCalibrationSupport": )") +
                    entry.value + "}}}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        InputTrayCalibrationDialog dialog;
        bool supported = false;
        EXPECT_EQ(dialog.isCalibrationSupported(supported), 0);
        EXPECT_EQ(supported, entry.supported) << entry.value;
        // Each round has a printer of its own, while the login context belongs to the application.
        // The connectors are dropped before this round's printer goes out of scope.
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

// The scenario gives three of the four margins. The one left out shows as 0, and the two outside
// -5 to 5 are pulled to the nearest end: 8 shows as 5 and -9 as -5.
TEST_F(InputTrayCalibrationTest, TheMarginsAreShownClampedAndWrittenBack) {
    SimulatedPrinter printer({}, R"({"state": {"deviceSettings": {"stdInputTrayTopMargin": 3,
        "mpInputTrayTopMargin": 8, "mpInputTrayLeftMargin": -9}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    InputTrayCalibrationDialog dialog;
    // Nothing has been loaded yet, so Save is off and the boxes' starting values cannot be sent as
    // if they were the printer's margins.
    EXPECT_FALSE(saveButton(dialog)->isEnabled());
    EXPECT_EQ(dialog.loadCalibration(), 0);
    EXPECT_EQ(spin(dialog, "stdInputTrayTopMargin_spinBox")->value(), 3);
    EXPECT_EQ(spin(dialog, "stdInputTrayLeftMargin_spinBox")->value(), 0);
    EXPECT_EQ(spin(dialog, "mpInputTrayTopMargin_spinBox")->value(), 5);
    EXPECT_EQ(spin(dialog, "mpInputTrayLeftMargin_spinBox")->value(), -5);
    // click() does nothing on a disabled button, so the test stops here if the load did not enable
    // Save.
    ASSERT_TRUE(saveButton(dialog)->isEnabled());

    // Both ends of the range, zero and a plain value, all different, so two margins swapped on the
    // way to the printer would show in the comparison below.
    spin(dialog, "stdInputTrayTopMargin_spinBox")->setValue(-5);
    spin(dialog, "stdInputTrayLeftMargin_spinBox")->setValue(5);
    spin(dialog, "mpInputTrayTopMargin_spinBox")->setValue(0);
    spin(dialog, "mpInputTrayLeftMargin_spinBox")->setValue(1);
    saveButton(dialog)->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("校准设置"));

    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    DeviceFacade device(context);
    // 9 lies outside the range the boxes allow, so an output that the read leaves untouched cannot
    // pass for a saved margin.
    int stdTop = 9, stdLeft = 9, mpTop = 9, mpLeft = 9;
    // The margins are read through the facade and not from the dialog, which shows that they
    // reached the printer.
    ASSERT_EQ(device.getInputTrayMargins(context->token(), stdTop, stdLeft, mpTop, mpLeft), 0);
    EXPECT_EQ(std::vector<int>({stdTop, stdLeft, mpTop, mpLeft}), std::vector<int>({-5, 5, 0, 1}));

    // A new login saves nothing before its own load.
    dialog.resetForLogin();
    EXPECT_FALSE(saveButton(dialog)->isEnabled());
}

// The two faults are used in order: the first save is answered with code 10007, and the second,
// after one call has gone by, has its connection closed. The first is a definite refusal, the
// second leaves the outcome open, and the page treats them differently.
TEST_F(InputTrayCalibrationTest, AFailedSaveRestartsTheIdleLockAndKeepsTheLogin) {
    SimulatedPrinter printer({}, R"({"faults": [
        {"method": "setDeviceSettings", "action": "result", "code": 10007},
        {"method": "setDeviceSettings", "action": "close", "after": 1}]})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    InputTrayCalibrationDialog dialog;
    ASSERT_EQ(dialog.loadCalibration(), 0);
    // Both spies are attached before the first save, because their counts are read right after the
    // click.
    QSignalSpy logouts(SetwrightApp::instance(), &SetwrightApp::logout);
    QSignalSpy restarts(SetwrightApp::instance(), &SetwrightApp::startLogout);
    spin(dialog, "stdInputTrayTopMargin_spinBox")->setValue(4);
    saveButton(dialog)->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(logouts.count(), 0);
    // One save may restart the idle lock more than once, so the count is kept as a base and the
    // second save has to raise it.
    const int afterFirst = restarts.count();
    EXPECT_GE(afterFirst, 1);
    // Refused: the field shows what the printer kept.
    EXPECT_EQ(spin(dialog, "stdInputTrayTopMargin_spinBox")->value(), 0);

    // A save that got no answer says so, and that the printer may still take it: the margins are not
    // known until read again, and nothing is saved meanwhile.
    spin(dialog, "stdInputTrayTopMargin_spinBox")->setValue(4);
    saveButton(dialog)->click();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text, noAnswerWriteText());
    EXPECT_GT(restarts.count(), afterFirst);
    EXPECT_FALSE(saveButton(dialog)->isEnabled());
    EXPECT_FALSE(spin(dialog, "stdInputTrayTopMargin_spinBox")->isEnabled());
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("label_7"))->text().contains(QStringLiteral("未能读取")));
    EXPECT_EQ(expectMarkedCaptionsShowWhole(&dialog), 2);
    // The next visit, a later action of the user's, reads them again.
    QTest::qWait(1);
    ASSERT_EQ(dialog.loadCalibration(), 0);
    // A successful load is what makes the margins known again, and with that Save comes back.
    EXPECT_TRUE(saveButton(dialog)->isEnabled());
}

} // namespace
