// The windows against a printer that makes them wait, over TCP and USB (threaded and direct): the
// window's thread never stands still on the printer, each action ends within one call deadline with
// one message, and the next action gets its own answer.

#include "SetwrightTestSupport.h"

#include "ChangePwdDialog.h"
#include "ClientTestSupport.h"
#include "ConnectionErrorText.h"
#include "ConnectorRegistry.h"
#include "FacadeCall.h"
#include "FakeUsbBus.h"
#include "GlobalError.h"
#include "InputTrayCalibrationDialog.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "ProgramPages.h"
#include "SetwrightApp.h"
#include "SocketServerLock.h"
#include "StartupSettings.h"
#include "UsbScanApi.h"
#include "UsbStandInDevice.h"
#include "cManage.h"
#include "logs/FileDialogs.h"
#include "logs/LogViews.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// A window that waited for the printer stands still for the whole deadline; the checks tell that
// apart from the hold-ups of a busy machine, which a sanitizer's slower code makes several times
// longer (3.4 s seen under AddressSanitizer with sixteen tests on eight cores): there the deadline is
// longer too.
#ifdef QV_SANITIZED
constexpr int kDeadlineSeconds = 4;
#else
constexpr int kDeadlineSeconds = 2;
#endif
constexpr uint16_t kProductId = 0x0503;
const char* const kSerial = "SIMUSB0001";

enum class Link { Tcp, UsbThreaded, UsbDirect };

std::string linkName(Link link) {
    switch (link) {
    case Link::Tcp:
        return "Tcp";
    case Link::UsbThreaded:
        return "UsbThreaded";
    case Link::UsbDirect:
        return "UsbDirect";
    }
    return std::string();
}

// For its life, the session's USB connectors reach printer-sim's raw port, with transfers of the
// kind chosen (a threaded or a direct device).
class UsbStandIn {
public:
    UsbStandIn(std::string host, int rawPort, bool threaded) {
        setUsbConnectorFactory([host, rawPort, threaded](const UsbDeviceInfo& device,
                                                         const UsbChannel& channel) {
            const QString key = ConnectorRegistry::usbKey(device.vid(), device.pid(), device.serialNumber(),
                                                          channel.interfaceClass, channel.interfaceSubClass);
            ConnectorRegistry registry;
            if (registry.getConnector(key)) {
                return key;
            }
            return registry.createUsbConnector(key,
                                               std::make_shared<UsbStandInDevice>(host, rawPort, threaded));
        });
    }
    ~UsbStandIn() { setUsbConnectorFactory({}); }
    UsbStandIn(const UsbStandIn&) = delete;
    UsbStandIn& operator=(const UsbStandIn&) = delete;
};

QPushButton* button(QWidget* window, const char* name) {
    QPushButton* found = window->findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QPushButton* calibrationSave(cManage* window) {
    auto* page = window->findChild<InputTrayCalibrationDialog*>();
    EXPECT_NE(page, nullptr);
    return page != nullptr ? button(page, "pushButton") : nullptr;
}

// One user action: what it needs ready, then the click.
struct Action {
    const char* name;
    // The calls the printer makes wait, each as "method" or "method@after".
    std::vector<const char*> held;
    std::function<void(cManage*, LogPrintForm&)> prepare;
    std::function<void(cManage*, LogPrintForm&)> click;
    // Calls the action must not have sent once the first one found no answer.
    std::vector<const char*> notSent;
    // A write, told as one the printer may still carry out.
    bool write = false;
};

std::string faults(const Action& action, const std::string& kind) {
    std::string text = R"({"faults": [)";
    bool first = true;
    for (const char* held : action.held) {
        const std::string entry = held;
        const size_t at = entry.find('@');
        const std::string method = entry.substr(0, at);
        const std::string after = at == std::string::npos ? "0" : entry.substr(at + 1);
        text += (first ? "" : ",") + std::string(R"({"method": ")") + method + R"(", "action": ")" + kind +
                R"(", "seconds": )" + (kind == "stall" ? "30" : "1") + R"(, "after": )" + after + "}";
        first = false;
    }
    return text + "]}";
}

const Action kActions[] = {
    {"安全认证 load",
     {"getWhiteList"},
     nullptr,
     [](cManage* window, LogPrintForm&) { showPage(window, QStringLiteral("安全认证")); },
     {}},
    {"安全认证 save",
     {"setWhiteList"},
     [](cManage* window, LogPrintForm&) {
         showPage(window, QStringLiteral("安全认证"));
         QPushButton* save = button(window, "pushButton_whiteListSet");
         ASSERT_TRUE(waitFor([save] { return save->isEnabled(); }));
     },
     [](cManage* window, LogPrintForm&) { button(window, "pushButton_whiteListSet")->click(); },
     {},
     true},
    {"公差校准 save",
     {"setDeviceSettings"},
     [](cManage* window, LogPrintForm&) {
         showPage(window, QStringLiteral("公差校准"));
         QPushButton* save = calibrationSave(window);
         ASSERT_TRUE(waitFor([save] { return save->isEnabled(); }));
     },
     [](cManage* window, LogPrintForm&) { calibrationSave(window)->click(); },
     {},
     true},
    {"时间同步",
     {"syncTime"},
     nullptr,
     [](cManage* window, LogPrintForm&) { button(window, "pushButton_syncTime")->click(); },
     {},
     true},
    // Five calls: the printer holds the first (the login asked for the version once); the rest
    // are never sent.
    {"打印机信息",
     {"getVersion@1"},
     nullptr,
     [](cManage* window, LogPrintForm&) { showPage(window, QStringLiteral("打印机信息")); },
     {"getOption", "exportTableData", "getPrinterStatus", "getDeviceInfo"}},
    {"日志查询",
     {"queryLog"},
     nullptr,
     [](cManage*, LogPrintForm& view) { button(&view, "searchButton")->click(); },
     {}},
    {"日志导出",
     {"exportLog"},
     nullptr,
     [](cManage*, LogPrintForm& view) { button(&view, "exportButton")->click(); },
     {}},
};

class WindowWaitTest : public ::testing::TestWithParam<std::tuple<Link, const char*>> {
protected:
    static void SetUpTestSuite() {
        installShippedConfig(QStringLiteral(SHIPPED_CONFIG));
        // The program's settings pages, once.
        static const bool plugged = [] {
            addProgramPages();
            return true;
        }();
        (void)plugged;
    }

    void SetUp() override {
        app_ = SetwrightApp::instance();
        ASSERT_NE(app_, nullptr);
        app_->setLockTimerInterval(600000);
        qv::setCallDeadlineSeconds(kDeadlineSeconds);
        bus_ = std::make_shared<FakeUsbBus>();
        bus_->plug(makerPrinter(kProductId, {2}, kSerial));
        UsbScanApi::install(bus_);
    }

    void TearDown() override {
        closeSession(*app_);
        usb_.reset();
        UsbScanApi::install(nullptr);
        qv::setCallDeadlineSeconds(0);
    }

    Link link() const { return std::get<0>(GetParam()); }

    // Logs in as root over the test's link and returns the main window once it shows.
    cManage* logIn(SimulatedPrinter& printer) {
        if (link() == Link::Tcp) {
            LoginDialog* dialog = openNetworkLogin(*app_, printer.address(), QStringLiteral("root"));
            pressed_.start();
            pressLogin(dialog);
        } else {
            LoginDialog* dialog = showLoginDialog(*app_);
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_user"))->setText(QStringLiteral("root"));
            dialog->findChild<QRadioButton*>(QStringLiteral("radioBtn_usb"))->setChecked(true);
            auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_usb"));
            auto* login = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_login"));
            EXPECT_TRUE(
                waitFor([printers, login] { return printers->count() == 1 && login->isEnabled(); }, 30000));
            pressed_.start();
            pressLogin(dialog);
        }
        return mainWindowShown(*app_) ? app_->configurationWindow() : nullptr;
    }

    // Over USB, the session's links reach this printer.
    void plugStandIn(SimulatedPrinter& printer) {
        usb_.reset();
        if (link() != Link::Tcp) {
            usb_ = std::make_unique<UsbStandIn>(printer.process().address(), printer.rawPort(),
                                                link() == Link::UsbThreaded);
        }
    }

    // Logs in on the printer over the test's link and returns the main window once it shows the
    // printer's clock.
    cManage* startSession(SimulatedPrinter& printer) {
        plugStandIn(printer);
        cManage* window = logIn(printer);
        return window != nullptr && printerTimeShown(*app_) ? window : nullptr;
    }

    SetwrightApp* app_ = nullptr;
    std::shared_ptr<FakeUsbBus> bus_;
    std::unique_ptr<UsbStandIn> usb_;
    // Since the last press of 登 录.
    QElapsedTimer pressed_;
};

TEST_P(WindowWaitTest, EachActionEndsWithinOneDeadlineWithOneMessage) {
    const std::string kind = std::get<1>(GetParam());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Action& action : kActions) {
        SCOPED_TRACE(action.name);
        SimulatedPrinter printer({}, faults(action, kind));
        ASSERT_TRUE(printer.running());
        cManage* window = startSession(printer);
        ASSERT_NE(window, nullptr);
        LogPrintForm view;
        view.resetView(false);
        view.findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditBegin"))->setDate(QDate(2024, 3, 1));
        view.findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditEnd"))->setDate(QDate(2024, 3, 1));
        qv::logs::ScopedFileDialogHandler files([&folder](const qv::logs::FileDialogRequest&) {
            return qv::logs::FileDialogAnswer{folder.filePath(QStringLiteral("log")),
                                              QStringLiteral("CSV文件(*.csv)")};
        });
        BoxRecorder boxes;
        if (action.prepare) {
            ASSERT_NO_FATAL_FAILURE(action.prepare(window, view));
        }
        ASSERT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();

        std::vector<size_t> sentBefore;
        for (const char* method : action.notSent) {
            sentBefore.push_back(printer.process().calls(method).size());
        }
        const Heartbeat ticker;
        QElapsedTimer sinceClick;
        sinceClick.start();
        action.click(window, view);
        ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }, (kDeadlineSeconds + 20) * 1000));
        const qint64 ended = sinceClick.elapsed();
        // Nothing more comes of the action.
        QTest::qWait(500);
        // A window that waited for the printer would stand still until the call's deadline cut
        // it; a busy machine holds it up too, for less (1.5 s seen with the tests on two cores).
        EXPECT_LT(ticker.longestGap(), kDeadlineSeconds * 1000 - 250);
        EXPECT_LT(ended, (kDeadlineSeconds + 5) * 1000);
        EXPECT_EQ(boxes.texts(), QStringList{action.write ? noAnswerWriteText() : connectionErrorText()});
        for (size_t i = 0; i < action.notSent.size(); ++i) {
            EXPECT_EQ(printer.process().calls(action.notSent[i]).size(), sentBefore[i]) << action.notSent[i];
        }

        // The next action, after a login again where the failure ended this one, gets its own answer.
        boxes.clear();
        if (!app_->configurationWindow()->isVisible()) {
            window = logIn(printer);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(printerTimeShown(*app_));
        }
        button(window, "pushButton_syncTime")->click();
        ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }));
        EXPECT_EQ(boxes.texts(), QStringList{qv::GlobalError::rpcResultString(0)});
        closeSession(*app_);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, WindowWaitTest,
                         ::testing::Combine(::testing::Values(Link::Tcp, Link::UsbThreaded, Link::UsbDirect),
                                            ::testing::Values("stall", "trickle")),
                         [](const ::testing::TestParamInfo<WindowWaitTest::ParamType>& info) {
                             return linkName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

class LoginWaitTest : public WindowWaitTest {};

// The device service holds every call: the main window shows at once, and says what it could not
// read rather than show empty values as the printer's.
TEST_P(LoginWaitTest, TheMainWindowShowsAtOnceAndTellsWhatCouldNotBeRead) {
    SimulatedPrinter printer(
        {},
        R"({"faults": [{"service": "DeviceService", "method": "*", "action": "stall", "seconds": 30, "times": -1}]})");
    ASSERT_TRUE(printer.running());
    plugStandIn(printer);
    // A deadline long enough to tell a window shown at once from one shown at the deadline.
    constexpr int kLongDeadlineSeconds = 6;
    qv::setCallDeadlineSeconds(kLongDeadlineSeconds);
    BoxRecorder boxes;
    const Heartbeat ticker;
    // When the window shows after the press of 登 录, seen from the window's thread itself.
    qint64 shownAfter = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [this, &shownAfter] {
        if (shownAfter < 0 && app_->configurationWindow() != nullptr &&
            app_->configurationWindow()->isVisible()) {
            shownAfter = pressed_.elapsed();
        }
    });
    watch.start(20);
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    ASSERT_GE(shownAfter, 0);
    EXPECT_LT(shownAfter, kLongDeadlineSeconds * 1000 / 2);
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }, (kLongDeadlineSeconds + 20) * 1000));
    EXPECT_LT(pressed_.elapsed(), (kLongDeadlineSeconds + 5) * 1000);
    QTest::qWait(300);
    EXPECT_LT(ticker.longestGap(), 1000);
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
    EXPECT_TRUE(boxes.texts().first().contains(QStringLiteral("型号")))
        << boxes.texts().first().toStdString();
    EXPECT_TRUE(boxes.texts().first().contains(QStringLiteral("MAC地址")))
        << boxes.texts().first().toStdString();
    EXPECT_TRUE(window->isVisible());
    // The printer information says so too, rather than show empty values as the printer's.
    QStringList cells;
    for (const QTableWidget* table : window->findChildren<QTableWidget*>()) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (const QTableWidgetItem* item = table->item(row, 1)) {
                cells << item->text();
            }
        }
    }
    EXPECT_GE(cells.count(QStringLiteral("未能读取")), 2) << cells.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, LoginWaitTest,
                         ::testing::Combine(::testing::Values(Link::Tcp, Link::UsbThreaded, Link::UsbDirect),
                                            ::testing::Values("stall")),
                         [](const ::testing::TestParamInfo<LoginWaitTest::ParamType>& info) {
                             return linkName(std::get<0>(info.param));
                         });

// The login ends while a call waits (as on the idle lock or an invalid token met elsewhere): the
// action ends at its deadline and tells nothing over the login dialog.
TEST_P(LoginWaitTest, ALoginThatEndsWhileACallWaitsHearsNothingOfIt) {
    SimulatedPrinter printer({}, R"({"faults": [{"method": "syncTime", "action": "stall", "seconds": 30}]})");
    ASSERT_TRUE(printer.running());
    cManage* window = startSession(printer);
    ASSERT_NE(window, nullptr);
    BoxRecorder boxes;
    const Heartbeat ticker;
    QTimer::singleShot(500, app_, [this] { app_->endLogin(); });
    button(window, "pushButton_syncTime")->click();
    ASSERT_TRUE(waitFor([this] { return loginDialogShown(*app_); }));
    QTest::qWait(500);
    EXPECT_LT(ticker.longestGap(), 1000);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
}

class PasswordDialogIdleLockTest : public ::testing::Test {
protected:
    // The login dialog this suite opens lasts for the whole program and reads the models once: on a
    // fresh build they must be there before it, whichever suite runs first.
    static void SetUpTestSuite() { installShippedConfig(QStringLiteral(SHIPPED_CONFIG)); }
};

// A first login's password dialog holds a live token: the idle lock falls due there as anywhere.
TEST_F(PasswordDialogIdleLockTest, TheIdleLockFallsDueWithThePasswordDialogOpen) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    for (const char* state : {"first", "expired"}) {
        SCOPED_TRACE(state);
        SimulatedPrinter printer(SimulatedPrinter::builtInAccounts("root", state));
        ASSERT_TRUE(printer.running());
        // Long enough for the dialog to show first.
        app->setLockTimerInterval(1500);
        BoxRecorder boxes;
        pressLogin(openNetworkLogin(*app, printer.address(), QStringLiteral("root")));
        ASSERT_TRUE(waitFor(
            [app] { return app->passwordWindow() != nullptr && app->passwordWindow()->isVisible(); }));
        EXPECT_TRUE(app->loginLasts());
        ASSERT_TRUE(waitFor([app] { return loginDialogShown(*app); }));
        EXPECT_FALSE(app->passwordWindow()->isVisible());
        EXPECT_FALSE(app->loginLasts());
        closeSession(*app);
        app->setLockTimerInterval(600000);
    }
}

// The single-instance lock serves its newcomers from the window's thread: one that never speaks,
// and one that speaks only after 5 s, hold the window no longer than a moment, and the latter still
// gets its answer (at the program's own read time of 10 s).
TEST(LockWaitTest, SilentAndLateNewcomersHoldNeitherTheWindowNorTheirAnswers) {
    SocketServerLock lock(QStringLiteral("alice"), QStringLiteral("tool"));
    lock.setPort(static_cast<quint16>(freeLoopbackPort()));
    ASSERT_EQ(lock.tryLock(), 0);
    const Heartbeat heartbeat;
    const LockNewcomers newcomers(lock.port(), "alice", 5000);
    ASSERT_TRUE(waitFor([&newcomers] { return newcomers.done(); }, 20000));
    EXPECT_EQ(newcomers.answer(), "alicetool");
    EXPECT_LT(heartbeat.longestGap(), 1000);
}

// Another user's start hands the lock over while the login's call is held by the printer: the
// program ends at once (the call is cut) and sends nothing more of the login.
TEST(LockWaitTest, AHandOverDuringAHeldLoginEndsTheProgramAtOnce) {
    installShippedConfig(QStringLiteral(SHIPPED_CONFIG));
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    // The cut, not the deadline, must end the call.
    qv::setCallDeadlineSeconds(30);
    SimulatedPrinter printer({}, R"({"faults": [{"method": "login", "action": "stall", "seconds": 30}]})");
    ASSERT_TRUE(printer.running());
    SocketServerLock lock(QStringLiteral("alice"), QStringLiteral("tool"));
    lock.setPort(static_cast<quint16>(freeLoopbackPort()));
    ASSERT_EQ(lock.tryLock(), 0);
    BoxRecorder boxes;
    const char* const later[] = {"getVersion", "getDeviceSettings", "getSecuritySettings", "getDeviceInfo"};
    std::vector<size_t> sentBefore;
    std::unique_ptr<LockNewcomers> newcomer;
    QElapsedTimer sinceHandOver;
    std::unique_ptr<Heartbeat> heartbeat;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (newcomer == nullptr && QString::fromStdString(printer.process().standardError())
                                       .contains("stalling UserService.login")) {
            for (const char* method : later) {
                sentBefore.push_back(printer.process().calls(method).size());
            }
            heartbeat = std::make_unique<Heartbeat>();
            sinceHandOver.start();
            newcomer = std::make_unique<LockNewcomers>(lock.port(), "bob", 0);
        }
    });
    watch.start(20);
    QTimer::singleShot(0, app, [app, &printer] {
        pressLogin(openNetworkLogin(*app, printer.address(), QStringLiteral("root")));
    });
    // Should the quit never come.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, app, &QCoreApplication::quit);
    safety.start(40000);
    QApplication::exec();
    safety.stop();
    watch.stop();
    ASSERT_NE(newcomer, nullptr) << "the login was never held";
    EXPECT_LT(sinceHandOver.elapsed(), 2000);
    EXPECT_LT(heartbeat->longestGap(), 1000);
    ASSERT_TRUE(waitFor([&newcomer] { return newcomer->done(); }));
    EXPECT_EQ(newcomer->answer(), "alicetool");
    // Whatever the login would have sent next stays unsent.
    QTest::qWait(1000);
    for (size_t i = 0; i < sentBefore.size(); ++i) {
        EXPECT_EQ(printer.process().calls(later[i]).size(), sentBefore[i]) << later[i];
    }
    closeSession(*app);
    qv::setCallDeadlineSeconds(0);
}

} // namespace
