// The USB debugging console over a stand-in USB device: the packets it sends, the replies it
// shows, and what it refuses.

#include "PageTestSupport.h"

#include "CommandDebugForm.h"
#include "DebugPacket.h"
#include "FakeUsbDevice.h"
#include "LoginContext.h"
#include "SetwrightApp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

// A printer whose server takes the console, left in debug mode.
const char* const kInDebugMode = R"({"state": {"versions": {"SERVER": "server-2.4.0-36-1", "API": "2.0.0"},
    "options": {"debugMode": "debug"}}})";

// FakeUsbDevice is fed and read back as byte vectors, while packets are built as strings. This
// helper and sent() convert between the two, so whole packets can be compared and concatenated as
// strings.
std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Returns everything written to the device so far, not just the latest packet. To check a later
// step, a test keeps the earlier result and compares what follows its length.
std::string sent(const FakeUsbDevice& device) {
    const std::vector<uint8_t> written = device.written();
    return std::string(written.begin(), written.end());
}

// Encoding touches no transport, so a null one will do. Expected packets come from DebugPacket
// itself: these tests check which packets are sent, in what order and with which numbers, and
// leave the frame's bytes to DebugPacketTest.
std::string packet(uint16_t command, uint32_t param, const std::string& payload) {
    return DebugPacket(nullptr).encode(command, param, payload);
}

// Puts a fake USB device behind every channel the console opens. The device factory is static, so
// it is shared by all forms and has to be installed before a form opens its channel.
class CommandDebugFormTest : public PageTest {
protected:
    void SetUp() override {
        device_ = std::make_shared<FakeUsbDevice>(true, 8192, 8192);
        device_->idleWaitMs = 5;
        // The lambda reads device_ when a channel is opened, not now, so a test may put a new
        // device there between two consoles. It also holds a pointer to this fixture, which is why
        // TearDown() clears it.
        CommandDebugForm::deviceFactory() = [this](DebugUsbTarget& target) {
            // The asked time-out is recorded before it is overwritten with 200 ms. The short value
            // lets a silent device time out quickly, while tests can still check what the console
            // wanted.
            requestedTimeoutMs_ = target.readTimeoutMs;
            target.readTimeoutMs = 200;
            return device_;
        };
    }
    void TearDown() override {
        CommandDebugForm::deviceFactory() = nullptr;
        PageTest::TearDown();
    }
    std::shared_ptr<FakeUsbDevice> device_;
    // The read time-out the console asked for its last channel.
    uint32_t requestedTimeoutMs_ = 0;
};

// These are static functions of the form, so neither a fixture nor a printer is needed. Text that
// is not JSON gives an empty string, whereas valid JSON with neither "output" nor "result" gives
// "data error".
TEST(CommandDebugFormRules, RepliesAndVersionsReadAsTheConsoleShowsThem) {
    EXPECT_EQ(CommandDebugForm::replyText(R"({"output":"abc"})"), QStringLiteral("abc"));
    EXPECT_EQ(CommandDebugForm::replyText(R"({"result":0})"), QStringLiteral("result = 0"));
    EXPECT_EQ(CommandDebugForm::replyText(R"({"other":1})"), QStringLiteral("data error"));
    EXPECT_EQ(CommandDebugForm::replyText("output is no JSON"), QString());
    // The build number compares as a number.
    EXPECT_TRUE(CommandDebugForm::buildSupportsDebug("server-2.4.0-36-1"));
    // Compared as text, "100" would sort before "36" and "4" after it, so this line and the "4"
    // below would both come out wrong.
    EXPECT_TRUE(CommandDebugForm::buildSupportsDebug("server-2.4.0-100-1"));
    EXPECT_FALSE(CommandDebugForm::buildSupportsDebug("server-2.4.0-35-1"));
    EXPECT_FALSE(CommandDebugForm::buildSupportsDebug("server-2.4.0-4-1"));
    EXPECT_FALSE(CommandDebugForm::buildSupportsDebug("server-2.4.0-1"));
}

TEST_F(CommandDebugFormTest, ADebugSessionSendsNumberedPacketsAndShowsTheReplies) {
    SimulatedPrinter printer({}, kInDebugMode);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    CommandDebugForm form;
    // Before a channel exists nothing is sent.
    child<QLineEdit>(&form, "sendCommandLineEdit")->setText(QStringLiteral("ls"));
    child<QPushButton>(&form, "execButton")->click();
    EXPECT_EQ(form.nextSendCount(), 1);
    EXPECT_FALSE(child<QLabel>(&form, "MessageLabel")->text().isEmpty());

    // The printer's stored mode is "debug", so initMode() checks that button and opens the channel
    // without a click.
    form.initMode();
    ASSERT_TRUE(child<QRadioButton>(&form, "debugRadioButton")->isChecked());
    auto* log = child<QTextEdit>(&form, "recvCommandTextEdit");
    // The reply's number, 5, has nothing to do with the console's own counter, which still stands
    // at 1. It is shown as received in the "recv 5" heading.
    device_->feed(bytes(packet(3, 5, R"({"output":"abc"})")));
    ASSERT_TRUE(waitFor([log] { return log->toPlainText().contains("abc"); }, 5000));
    EXPECT_TRUE(log->toPlainText().contains("============recv 5==============="));

    // The line is split at "||" into " a ", a blank piece and "b". The blank one is logged as
    // "empty command" and uses no number, so the two others go out as 1 and 2 and the next number
    // is 3. The spaces around "a" are sent as typed.
    child<QLineEdit>(&form, "sendCommandLineEdit")->setText(QStringLiteral(" a ||  ||b"));
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_EQ(form.nextSendCount(), 3);
    const std::string written = sent(*device_);
    EXPECT_EQ(written, packet(3, 1, R"({"command":" a "})") + packet(3, 2, R"({"command":"b"})"));
    EXPECT_TRUE(log->toPlainText().contains("empty command"));

    // With a channel open, the new time-out is kept by the form and also sent to the printer, as
    // command 2 with number 3. The switch to manage mode then follows as command 1 with number 4.
    child<QSpinBox>(&form, "timeoutSpinBox")->setValue(30);
    child<QPushButton>(&form, "setTimeoutButton")->click();
    EXPECT_EQ(form.executionTimeout(), 30);

    child<QRadioButton>(&form, "manageRadioButton")->click();
    const std::string all = sent(*device_);
    // Skips the two command packets checked above, so just the time-out and mode packets are
    // compared.
    EXPECT_EQ(all.substr(written.size()),
              packet(2, 3, R"({"timeout":30})") + packet(1, 4, R"({"value":"manage"})"));
    EXPECT_FALSE(device_->isOpen());
    // Once back in manage mode another click sends nothing.
    child<QRadioButton>(&form, "manageRadioButton")->click();
    EXPECT_EQ(form.nextSendCount(), 5);
}

// The printer's output and the USB errors show as they stand, whatever they look like.
TEST_F(CommandDebugFormTest, RepliesThatLookLikeMarkupShowAsTheyStand) {
    SimulatedPrinter printer({}, kInDebugMode);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    CommandDebugForm form;
    // The label must be set to plain text explicitly, because Qt's default format guesses from the
    // content and would render a message that looks like HTML.
    EXPECT_EQ(child<QLabel>(&form, "MessageLabel")->textFormat(), Qt::PlainText);
    form.initMode();
    ASSERT_TRUE(child<QRadioButton>(&form, "debugRadioButton")->isChecked());
    auto* log = child<QTextEdit>(&form, "recvCommandTextEdit");
    uint32_t sequence = 10;
    // Inserted as rich text, "<h1>x</h1>" would leave just "x" in toPlainText(), so finding the
    // full text proves it was inserted literally. The samples contain no double quote or
    // backslash, since they are spliced into the JSON without escaping.
    for (const std::string output :
         {"<h1>x</h1>", "<img src='/tmp/x.png'>", "<a href='file:///etc/shadow'>click</a>", "a<b"}) {
        SCOPED_TRACE(output);
        device_->feed(bytes(packet(3, sequence++, R"({"output":")" + output + R"("})")));
        EXPECT_TRUE(waitFor(
            [log, &output] { return log->toPlainText().contains(QString::fromStdString(output)); }, 5000))
            << log->toPlainText().toStdString();
    }
    child<QRadioButton>(&form, "manageRadioButton")->click();
    EXPECT_FALSE(device_->isOpen());
}

TEST_F(CommandDebugFormTest, AnOldServerOrAnUnknownModeStopsTheConsole) {
    struct Case {
        const char* scenario;
        const char* message;
    };
    // The first case fails on the build number, 35 being below the accepted 36. The second has a
    // sufficient build, 40, but a mode that is neither "debug" nor "manage".
    const Case cases[] = {
        {R"({"state": {"versions": {"SERVER": "server-2.4.0-35-1"}}})",
         "服务端版本号过低，不支持调试模式，请退出"},
        {R"({"state": {"versions": {"SERVER": "server-2.4.0-40-1"}, "options": {"debugMode": "x"}}})",
         "服务端模式未知，请退出重试"},
    };
    for (const Case& entry : cases) {
        SimulatedPrinter printer({}, entry.scenario);
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        CommandDebugForm form;
        form.initMode();
        EXPECT_EQ(child<QLabel>(&form, "MessageLabel")->text(), QString::fromUtf8(entry.message));
        EXPECT_FALSE(child<QRadioButton>(&form, "debugRadioButton")->isChecked());
        // The simulated printer ends with this pass, so the login context lets go of its
        // connectors before the next login.
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

TEST_F(CommandDebugFormTest, LeavingDebugModeOnASilentPrinterEndsAtTheReadTimeOut) {
    SimulatedPrinter printer({}, kInDebugMode);
    ASSERT_TRUE(printer.running());
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "closing the console" : "关闭");
        // Each pass needs its own device: sent() returns all that was ever written, and the check
        // below expects exactly one packet.
        device_ = std::make_shared<FakeUsbDevice>(true, 8192, 8192);
        device_->idleWaitMs = 5;
        ASSERT_TRUE(logInto(printer));
        CommandDebugForm form;
        form.initMode();
        ASSERT_TRUE(child<QRadioButton>(&form, "debugRadioButton")->isChecked());
        auto* log = child<QTextEdit>(&form, "recvCommandTextEdit");
        // Several read time-outs pass in silence, each one logged by its own pass.
        const bool timedOut =
            waitFor([log] { return log->toPlainText().count(QStringLiteral("read timeout.")) >= 3; }, 10000);
        EXPECT_TRUE(timedOut) << log->toPlainText().toStdString();
        if (!timedOut) {
            // A reader that ignores the time-out is let go by a failing device, so the test ends.
            device_->readError = -1;
        }
        // Both ways out must send the same packet and close the device, although the printer never
        // replies.
        if (closeWindow) {
            // The close is queued so that it happens inside exec(). Closed earlier, the window
            // would ask a loop that is not yet running to quit, and exec() would then wait for the
            // watchdog.
            QTimer::singleShot(0, &form, [&form] { form.close(); });
            // The watchdog turns a hang into a failure: after 10 s it ends the loop with 1, while
            // the normal way out gives 0.
            QTimer stillRunning;
            stillRunning.setSingleShot(true);
            QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(1); });
            stillRunning.start(10000);
            // Closing the console ends the program.
            EXPECT_EQ(QCoreApplication::exec(), 0);
        } else {
            child<QRadioButton>(&form, "manageRadioButton")->click();
        }
        // The time-outs themselves send nothing, so the mode packet is the first one and carries
        // number 1.
        EXPECT_EQ(sent(*device_), packet(1, 1, R"({"value":"manage"})"));
        EXPECT_FALSE(device_->isOpen());
        EXPECT_TRUE(log->toPlainText().contains("changed success"));
    }
}

TEST_F(CommandDebugFormTest, TheTimeOutIsSetInManageModeForTheNextChannel) {
    SimulatedPrinter printer({}, R"({"state": {"versions": {"SERVER": "server-2.4.0-36-1", "API": "2.0.0"},
        "options": {"debugMode": "manage"}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    CommandDebugForm form;
    form.initMode();
    ASSERT_TRUE(child<QRadioButton>(&form, "manageRadioButton")->isChecked());
    child<QSpinBox>(&form, "timeoutSpinBox")->setValue(30);
    child<QPushButton>(&form, "setTimeoutButton")->click();
    EXPECT_EQ(form.executionTimeout(), 30);
    // No channel to tell the printer: nothing is sent and no number used.
    EXPECT_EQ(form.nextSendCount(), 1);
    EXPECT_TRUE(device_->written().empty());

    child<QRadioButton>(&form, "debugRadioButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(device_->isOpen());
    // The channel is asked for 40 s, 10 s more than the execution time-out of 30 s set above. The
    // value was taken before the factory cut it to 200 ms.
    EXPECT_EQ(requestedTimeoutMs_, 40000u);
    child<QRadioButton>(&form, "manageRadioButton")->click();
}

// A switch to debug mode the printer refused leaves the buttons on manage, as the printer is; one
// without an answer leaves neither checked, and no channel is opened.
TEST_F(CommandDebugFormTest, AFailedSwitchToDebugModeShowsWhatThePrinterHolds) {
    struct Case {
        const char* name;
        const char* fault;
        bool manageChecked;
    };
    // Code 5 is an answer, so the printer is known to be still in manage mode. A closed connection
    // gives no answer, so the mode is unknown and manage must not stay checked either.
    const Case cases[] = {
        {"refused", R"({"method": "setOption", "action": "result", "code": 5})", true},
        {"cut", R"({"method": "setOption", "action": "close"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer({}, std::string(R"({"state": {"versions": {"SERVER": "server-2.4.0-36-1",
            "API": "2.0.0"}, "options": {"debugMode": "manage"}}, "faults": [)") + c.fault + "]}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        CommandDebugForm form;
        form.initMode();
        ASSERT_TRUE(child<QRadioButton>(&form, "manageRadioButton")->isChecked());
        child<QRadioButton>(&form, "debugRadioButton")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(child<QRadioButton>(&form, "debugRadioButton")->isChecked());
        EXPECT_EQ(child<QRadioButton>(&form, "manageRadioButton")->isChecked(), c.manageChecked);
        EXPECT_FALSE(device_->isOpen());
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

} // namespace
