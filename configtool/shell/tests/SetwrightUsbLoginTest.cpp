// Setwright's login over USB: the login dialog finds the printer on a bus of the test's own, and
// the login context's USB connector carries the in-band stream to printer-sim's raw port.

#include "SetwrightTestSupport.h"

#include "Connector.h"
#include "FakeUsbBus.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "SetwrightApp.h"
#include "StandInUsbConnectors.h"
#include "StartupSettings.h"
#include "UsbScanApi.h"
#include "cManage.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

constexpr uint16_t kProductId = 0x0503;
const char* const kSerial = "SIMUSB0001";

class SetwrightUsbLoginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installShippedConfig(QStringLiteral(SHIPPED_CONFIG)); }

    void SetUp() override {
        app_ = SetwrightApp::instance();
        ASSERT_NE(app_, nullptr);
        app_->setLockTimerInterval(600000);
        bus_ = std::make_shared<FakeUsbBus>();
        bus_->plug(makerPrinter(kProductId, {2}, kSerial));
        UsbScanApi::install(bus_);
    }

    void TearDown() override {
        closeSession(*app_);
        UsbScanApi::install(nullptr);
    }

    // Shows the login dialog, chooses USB and waits until a scan of this test's bus lists the
    // printer.
    LoginDialog* openUsbLogin(const QString& account) {
        LoginDialog* dialog = showLoginDialog(*app_);
        int scans = 0;
        QObject counter;
        // Queued after the dialog's own handling of the same scan.
        QObject::connect(
            dialog, &LoginDialog::usbDevicesUpdate, &counter, [&scans] { ++scans; }, Qt::QueuedConnection);
        dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_user"))->setText(account);
        dialog->findChild<QRadioButton*>(QStringLiteral("radioBtn_usb"))->setChecked(true);
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_usb"));
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login"));
        EXPECT_TRUE(waitFor([&scans, printers, button] {
            return scans > 0 && printers->count() == 1 && button->isEnabled();
        }));
        EXPECT_EQ(printers->itemText(0), QStringLiteral("OZMIRA-TW4462dn(%1)").arg(kSerial));
        EXPECT_EQ(app_->loginContext()->usbDevice().serialNumber(), QString::fromLatin1(kSerial));
        return dialog;
    }

    // Every USB connector of the login is gone, and with it its link to the printer.
    static bool linksClosed(const StandInUsbConnectors& standIn) {
        for (const std::weak_ptr<Connector>& connector : standIn.connectors()) {
            if (!connector.expired()) {
                return false;
            }
        }
        return true;
    }

    SetwrightApp* app_ = nullptr;
    std::shared_ptr<FakeUsbBus> bus_;
};

TEST_F(SetwrightUsbLoginTest, AnAdministratorReachesTheMainWindowOverUsb) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    StandInUsbConnectors standIn(printer.process().address(), printer.rawPort());
    BoxRecorder boxes;
    pressLogin(openUsbLogin(QStringLiteral("root")));
    ASSERT_TRUE(mainWindowShown(*app_));
    EXPECT_FALSE(loginDialogShown(*app_));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    EXPECT_FALSE(app_->loginContext()->token().isEmpty());
    EXPECT_EQ(app_->loginContext()->connectMode(), LoginContext::kUsbMode);

    ASSERT_NO_FATAL_FAILURE(expectOneLogin(printer, "root"));
    // The main window's first page reads the printer's clock over the same link.
    EXPECT_TRUE(printerTimeShown(*app_));
    // The link is the model's RPC interface, the last of the three, and stays open between calls.
    ASSERT_FALSE(standIn.channels().empty());
    EXPECT_EQ(standIn.channels().back().interfaceClass, 255);
    EXPECT_EQ(standIn.made(), 1);
    EXPECT_TRUE(app_->loginContext()->connectorKeys().first().startsWith(QStringLiteral("3C1A:0503:")));
    // A USB login has no address to remember: the history keeps only typed printer addresses.
    auto* history = app_->loginWindow()->findChild<QComboBox*>(QStringLiteral("comboBox_printIP"));
    ASSERT_NE(history, nullptr);
    for (int i = 0; i < history->count(); ++i) {
        const QString entry = history->itemText(i);
        EXPECT_TRUE(entry.isEmpty() || !QString(entry).remove(QLatin1Char('.')).trimmed().isEmpty())
            << entry.toStdString();
    }
}

// The login call waits for a printer that holds it: the window goes on painting and running its
// timers meanwhile, and the login completes once the printer answers.
TEST_F(SetwrightUsbLoginTest, TheWindowKeepsRunningWhileTheLoginWaitsOnAStalledPrinter) {
    SimulatedPrinter printer({}, R"({"faults": [{"method": "login", "action": "stall", "seconds": 3}]})");
    ASSERT_TRUE(printer.running());
    StandInUsbConnectors standIn(printer.process().address(), printer.rawPort());
    BoxRecorder boxes;
    LoginDialog* dialog = openUsbLogin(QStringLiteral("root"));
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&sinceTick, &longestGap] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    tick.start(20);
    pressLogin(dialog);
    ASSERT_TRUE(mainWindowShown(*app_));
    tick.stop();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    // The printer held the login for 3 s; a window that waited on it would have stood still as long.
    EXPECT_LT(longestGap, 1500);
}

// A scan whose news comes while the login waits on the printer, or after the main window shows,
// is out of date: the login's link stays open and carries the main window's calls.
TEST_F(SetwrightUsbLoginTest, AScanEndingAfterThePressOfLoginLeavesItsLinkOpen) {
    SimulatedPrinter printer({}, R"({"faults": [{"method": "login", "action": "stall", "seconds": 1}]})");
    ASSERT_TRUE(printer.running());
    StandInUsbConnectors standIn(printer.process().address(), printer.rawPort());
    BoxRecorder boxes;
    LoginDialog* dialog = openUsbLogin(QStringLiteral("root"));
    pressLogin(dialog);
    emit dialog->usbDevicesUpdate();
    ASSERT_TRUE(mainWindowShown(*app_));
    emit dialog->usbDevicesUpdate();
    EXPECT_TRUE(printerTimeShown(*app_));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    EXPECT_FALSE(app_->loginContext()->connectorKeys().isEmpty());
    EXPECT_EQ(standIn.made(), 1);
    EXPECT_FALSE(linksClosed(standIn));
}

TEST_F(SetwrightUsbLoginTest, TheSecurityAdministratorReachesTheAuditWindowOverUsb) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    StandInUsbConnectors standIn(printer.process().address(), printer.rawPort());
    BoxRecorder boxes;
    pressLogin(openUsbLogin(QStringLiteral("secadm")));
    ASSERT_TRUE(auditWindowShown(*app_));
    EXPECT_TRUE(app_->configurationWindow() == nullptr || !app_->configurationWindow()->isVisible());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    ASSERT_NO_FATAL_FAILURE(expectOneLogin(printer, "secadm"));
}

TEST_F(SetwrightUsbLoginTest, AnInvalidTokenReturnsToTheLoginAndClosesTheUsbLink) {
    SimulatedPrinter printer({}, R"({"faults": [{"method": "getTime", "action": "result", "code": 10007}]})");
    ASSERT_TRUE(printer.running());
    StandInUsbConnectors standIn(printer.process().address(), printer.rawPort());
    BoxRecorder boxes;
    pressLogin(openUsbLogin(QStringLiteral("root")));
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("无效登录！")});
    ASSERT_TRUE(waitFor([this] { return loginDialogShown(*app_); }));
    EXPECT_FALSE(app_->configurationWindow()->isVisible());
    EXPECT_TRUE(app_->loginContext()->connectorKeys().isEmpty());
    EXPECT_FALSE(app_->isLockTimerActive());
    ASSERT_GE(standIn.made(), 1);
    EXPECT_TRUE(waitFor([&standIn] { return linksClosed(standIn); }));
    // The dialog is back in USB mode with the printer listed for the next try.
    auto* printers = app_->loginWindow()->findChild<QComboBox*>(QStringLiteral("comboBox_usb"));
    EXPECT_TRUE(waitFor([printers] { return printers->count() == 1; }));
}

} // namespace
