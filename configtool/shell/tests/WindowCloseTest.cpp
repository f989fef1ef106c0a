// A window closed through the window manager while one of its printer calls waits: under an X
// server of the test's own with a window manager, as an administrator closes Setwright (the title
// bar's close, Alt+F4), the close takes effect at once, the call is cut, and nothing more of the
// action reaches the printer. Another window closed meanwhile closes as ever, and the call, the
// login and the call's window go on.

#include "SetwrightTestSupport.h"

#include "AboutDialog.h"
#include "ChangePwdDialog.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "LoginDialog.h"
#include "NetScanSetting.h"
#include "ProgramPages.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SharedSettings.h"
#include "SystemFacade.h"
#include "cManage.h"
#include "folderDialog.h"
#include "logs/FileDialogs.h"
#include "logs/LogViews.h"
#include "pages/PrinterInfoDialog.h"
#include "secadmWidget.h"

#include "SetwrightOnDisplay.h"
#include "WindowManagedDisplay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

WindowManagedDisplay* screen = nullptr;

QPushButton* button(QWidget* window, const char* name) {
    QPushButton* found = window->findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// One window whose action waits on the printer when it is closed.
struct CloseCase {
    const char* name;
    std::vector<SimulatedAccount> accounts;
    // The printer's state, as members of its scenario.
    const char* state;
    // The call the printer holds.
    const char* held;
    // Brings the window up, ready for the action; returns it.
    std::function<QWidget*(SetwrightApp&, SimulatedPrinter&)> prepare;
    std::function<void(SetwrightApp&, QWidget*)> act;
    // Whether closing the window ends the program (else only the window closes).
    bool quits;
    // What shows once the window has closed, as without the call.
    std::function<bool(SetwrightApp&)> after;
    // The window to close, when it is not the one prepared: a dialog the action opened.
    std::function<QWidget*()> opened;
    // Calls of the held method that pass before it is held (a login's own reads).
    int heldAfter = 0;
};

// A window of the test's own, for the row that shows one.
std::unique_ptr<QWidget> ownWindow;

// The printer's identifier as the audit window shows it.
QString deviceIdShown(QWidget* audit) {
    const auto* label = audit->findChild<QLabel*>(QStringLiteral("label_2"));
    return label != nullptr ? label->text() : QString();
}

// A rule that holds the call: the printer answers it only after seconds.
std::string heldCall(const std::string& method, int seconds, int after) {
    return R"({"method": ")" + method + R"(", "action": "stall", "seconds": )" + std::to_string(seconds) +
           R"(, "after": )" + std::to_string(after) + "}";
}

// Whether the printer began to hold the call.
bool holding(SimulatedPrinter& printer, const std::string& method) {
    return QString::fromStdString(printer.process().standardError())
        .contains(QString::fromStdString("." + method + " for"));
}

QPushButton* buttonWithText(QWidget* window, const QString& text) {
    for (QPushButton* found : window->findChildren<QPushButton*>()) {
        if (found->text() == text) {
            return found;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

const CloseCase kCases[] = {
    {"main window, the network page's read",
     {},
     "",
     "getNetworkConfig",
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         cManage* window = logInToMainWindow(app, printer);
         return window != nullptr && printerTimeShown(app) ? window : nullptr;
     },
     [](SetwrightApp&, QWidget* window) {
         showPage(static_cast<cManage*>(window), QStringLiteral("网络配置"));
     },
     true,
     nullptr,
     nullptr},
    {"login dialog, the login",
     {},
     "",
     "login",
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         return openNetworkLogin(app, printer.address(), QStringLiteral("root"));
     },
     [](SetwrightApp&, QWidget* window) { pressLogin(static_cast<LoginDialog*>(window)); },
     true,
     nullptr,
     nullptr},
    // The print log view is a window of its own, over the audit window, which stays.
    {"print log view, its query",
     {},
     "",
     "queryLog",
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("secadm")));
         if (!auditWindowShown(app)) {
             return nullptr;
         }
         secadmWidget* audit = app.auditWindowWidget();
         menuEntry(audit, QStringLiteral("打印机用户打印日志"))->trigger();
         QWidget* view = audit->printLogView();
         return waitFor([view] { return view->isVisible(); }) ? view : nullptr;
     },
     [](SetwrightApp&, QWidget* window) { button(window, "searchButton")->click(); },
     false,
     [](SetwrightApp& app) { return app.auditWindowWidget()->isVisible(); },
     nullptr},
    {"audit window, its identifier read",
     {},
     "",
     "getDeviceId",
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("secadm")));
         secadmWidget* audit = auditWindowShown(app) ? app.auditWindowWidget() : nullptr;
         return audit != nullptr && waitFor([audit] { return !deviceIdShown(audit).isEmpty(); }) ? audit
                                                                                                 : nullptr;
     },
     [](SetwrightApp&, QWidget* window) { static_cast<secadmWidget*>(window)->refreshForMode(); },
     true,
     nullptr,
     nullptr,
     1},
    // The scan page's new folder dialog (modal over the page), its connection test.
    {"scan folder dialog, its connection test",
     {},
     R"("state": {"options": {"scanFolder": true}},)",
     "testConnect",
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         if (logInToMainWindow(app, printer) == nullptr || !printerTimeShown(app)) {
             return nullptr;
         }
         auto* page = new NetScanSetting;
         ownWindow.reset(page);
         page->show();
         page->clearFolders();
         page->loadFolders();
         page->loadFunctionSwitch();
         QPushButton* add = buttonWithText(page, QStringLiteral("新增"));
         return add != nullptr && waitFor([add] { return add->isEnabled(); }) ? page : nullptr;
     },
     [](SetwrightApp&, QWidget* page) {
         QTimer::singleShot(0, [] {
             QWidget* dialog = QApplication::activeModalWidget();
             ASSERT_NE(qobject_cast<folderDialog*>(dialog), nullptr);
             dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("gamma"));
             dialog->findChild<QLineEdit*>(QStringLiteral("hostEdit"))->setText(QStringLiteral("10.0.0.7"));
             dialog->findChild<QLineEdit*>(QStringLiteral("pathEdit"))->setText(QStringLiteral("/g"));
             dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("pw"));
             button(dialog, "testButton")->click();
         });
         buttonWithText(page, QStringLiteral("新增"))->click();
     },
     false,
     [](SetwrightApp&) { return ownWindow->isVisible() && QApplication::activeModalWidget() == nullptr; },
     [] { return qobject_cast<folderDialog*>(QApplication::activeModalWidget()); }},
};

TEST(WindowCloseTest, AWindowClosedDuringItsCallClosesAtOnceAndSendsNothingMore) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    // The cut, not the deadline, must end the call.
    qv::setCallDeadlineSeconds(30);
    for (const CloseCase& entry : kCases) {
        SCOPED_TRACE(entry.name);
        const std::string held = entry.held;
        SimulatedPrinter printer(entry.accounts, std::string("{") + entry.state + R"("faults": [)" +
                                                     heldCall(held, 30, entry.heldAfter) + "]}");
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        QWidget* window = entry.prepare(*app, printer);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitFor([window] { return screen->manages(window); }));
        boxes.clear();

        size_t sentBefore = 0;
        bool closeAsked = false;
        QElapsedTimer sinceClose;
        qint64 closedAfter = -1;
        QTimer watch;
        QPointer<QWidget> closing = window;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!closeAsked) {
                if (holding(printer, held)) {
                    if (entry.opened) {
                        closing = entry.opened();
                    }
                    if (closing == nullptr || !screen->manages(closing)) {
                        return;
                    }
                    sentBefore = printer.process().calls().size();
                    closeAsked = true;
                    sinceClose.start();
                    screen->closeThroughWindowManager(closing);
                }
                return;
            }
            if (!entry.quits && closedAfter < 0 && (closing == nullptr || !closing->isVisible()) &&
                !qv::printerCallPending()) {
                closedAfter = sinceClose.elapsed();
                // Whatever the action would still do has its chance.
                QTimer::singleShot(1000, app, &QCoreApplication::quit);
            }
        });
        watch.start(20);
        QTimer::singleShot(0, app, [&entry, app, window] { entry.act(*app, window); });
        // Should the close never come through.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, app, &QCoreApplication::quit);
        safety.start(45000);
        QApplication::exec();
        if (entry.quits) {
            closedAfter = sinceClose.isValid() ? sinceClose.elapsed() : -1;
        }
        safety.stop();
        watch.stop();
        ASSERT_TRUE(closeAsked) << "the call was never held";
        std::printf("[          ] %s: closed %lld ms after the close\n", entry.name,
                    static_cast<long long>(closedAfter));
        // Closed by the cut, long before the printer would have answered.
        EXPECT_GE(closedAfter, 0);
        EXPECT_LT(closedAfter, 10000);
        EXPECT_TRUE(closing == nullptr || !closing->isVisible());
        if (entry.after) {
            EXPECT_TRUE(entry.after(*app));
        }
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
        // Nothing reached the printer after the close.
        QTest::qWait(entry.quits ? 1000 : 0);
        const std::vector<Json::Value> calls = printer.process().calls();
        for (size_t i = sentBefore; i < calls.size(); ++i) {
            ADD_FAILURE() << "sent after the close: " << calls[i]["method"].asString();
        }
        ownWindow.reset();
        closeSession(*app);
    }
    qv::setCallDeadlineSeconds(0);
}

// A window that is not the call's, closed while the call waits.
struct OtherCloseCase {
    const char* name;
    const char* state;
    // The call the printer holds a while, and the calls of it that pass first (the login's).
    const char* held;
    int heldAfter;
    // Brings up the call's window and the other one; returns the call's.
    std::function<QWidget*(SetwrightApp&, SimulatedPrinter&)> prepare;
    std::function<QWidget*(SetwrightApp&)> other;
    std::function<void(SetwrightApp&, QWidget*)> act;
    // The call's answer, shown or applied; boxes are what the action told.
    std::function<bool(SetwrightApp&, SimulatedPrinter&, const BoxRecorder&)> answered;
};

// The window's about box, opened through its menu.
QWidget* openAbout(QWidget* window) {
    menuEntry(window, QStringLiteral("关于"))->trigger();
    auto* about = window->findChild<AboutDialog*>();
    return about != nullptr && waitFor([about] { return about->isVisible(); }) ? about : nullptr;
}

QWidget* aboutOf(QWidget* window) {
    return window->findChild<AboutDialog*>();
}

bool tableHolds(QTableWidget* table, const QString& text) {
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (table->item(row, column) != nullptr && table->item(row, column)->text() == text) {
                return true;
            }
        }
    }
    return false;
}

// Both log views of the audit window open, the print log's last.
QWidget* openLogViews(SetwrightApp& app, SimulatedPrinter& printer) {
    pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("secadm")));
    if (!auditWindowShown(app)) {
        return nullptr;
    }
    secadmWidget* audit = app.auditWindowWidget();
    menuEntry(audit, QStringLiteral("打印机用户行为日志"))->trigger();
    menuEntry(audit, QStringLiteral("打印机用户打印日志"))->trigger();
    QWidget* users = audit->userLogView();
    QWidget* prints = audit->printLogView();
    return waitFor([users, prints] { return users->isVisible() && prints->isVisible(); }) ? prints : nullptr;
}

const OtherCloseCase kOtherCases[] = {
    {"main window, the printer information read; 关于 closed",
     R"("state": {"deviceInfo": {"model": "TX4460dn", "mac": "AA:BB:CC:00:11:22", "netProtocol": "p",
                                 "pageCount": 4321}},)",
     "getDeviceInfo", 1,
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         cManage* window = logInToMainWindow(app, printer);
         return window != nullptr && printerTimeShown(app) && openAbout(window) != nullptr ? window : nullptr;
     },
     [](SetwrightApp& app) { return aboutOf(app.configurationWindow()); },
     [](SetwrightApp&, QWidget* window) {
         showPage(static_cast<cManage*>(window), QStringLiteral("打印机信息"));
     },
     [](SetwrightApp& app, SimulatedPrinter&, const BoxRecorder& boxes) {
         auto* page = app.configurationWindow()->findChild<PrinterInfoDialog*>();
         auto* info = page != nullptr ? page->findChild<QTableWidget*>() : nullptr;
         return info != nullptr && tableHolds(info, QStringLiteral("4321")) && boxes.boxes().empty();
     }},
    {"main window, the white list's save; 关于 closed", "", "setWhiteList", 0,
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         cManage* window = logInToMainWindow(app, printer);
         return window != nullptr && printerTimeShown(app) && openAbout(window) != nullptr ? window : nullptr;
     },
     [](SetwrightApp& app) { return aboutOf(app.configurationWindow()); },
     [](SetwrightApp&, QWidget* window) {
         static_cast<cManage*>(window)->uploadWhiteList({QStringLiteral("10.0.0.5")});
     },
     [](SetwrightApp&, SimulatedPrinter& printer, const BoxRecorder& boxes) {
         const auto saves = printer.process().calls("setWhiteList");
         return saves.size() == 1 && saves[0]["resultCode"].asInt() == 0 &&
                boxes.texts() == QStringList{qv::GlobalError::rpcResultString(0)};
     }},
    {"audit window, its identifier read; 关于 closed", "", "getDeviceId", 1,
     [](SetwrightApp& app, SimulatedPrinter& printer) -> QWidget* {
         pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("secadm")));
         secadmWidget* audit = auditWindowShown(app) ? app.auditWindowWidget() : nullptr;
         if (audit == nullptr || !waitFor([audit] { return !deviceIdShown(audit).isEmpty(); })) {
             return nullptr;
         }
         return openAbout(audit) != nullptr ? audit : nullptr;
     },
     [](SetwrightApp& app) { return aboutOf(app.auditWindowWidget()); },
     [](SetwrightApp&, QWidget* window) { static_cast<secadmWidget*>(window)->refreshForMode(); },
     [](SetwrightApp& app, SimulatedPrinter&, const BoxRecorder& boxes) {
         return !deviceIdShown(app.auditWindowWidget()).isEmpty() && boxes.boxes().empty();
     }},
    {"print log view, its query; the user log view closed", "", "queryLog", 0, openLogViews,
     [](SetwrightApp& app) -> QWidget* { return app.auditWindowWidget()->userLogView(); },
     [](SetwrightApp&, QWidget* view) { button(view, "searchButton")->click(); },
     // The printer has printed nothing: the view says so.
     [](SetwrightApp& app, SimulatedPrinter& printer, const BoxRecorder& boxes) {
         return printer.process().calls("queryLog").size() == 1 &&
                boxes.texts() == QStringList{QStringLiteral("未查询到数据！")} &&
                app.auditWindowWidget()->printLogView()->isVisible();
     }},
};

TEST(WindowCloseTest, AnotherWindowClosedDuringACallLeavesTheCallAndTheLogin) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    qv::setCallDeadlineSeconds(30);
    for (const OtherCloseCase& entry : kOtherCases) {
        SCOPED_TRACE(entry.name);
        const std::string held = entry.held;
        // Held long enough for the close to come through before the answer.
        SimulatedPrinter printer({}, std::string("{") + entry.state + R"("faults": [)" +
                                         heldCall(held, 5, entry.heldAfter) + "]}");
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        QWidget* window = entry.prepare(*app, printer);
        ASSERT_NE(window, nullptr);
        QPointer<QWidget> other = entry.other(*app);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(waitFor([&other, window] {
            return other->isVisible() && screen->manages(other) && screen->manages(window);
        }));
        boxes.clear();
        const quint64 generation = app->sessionGeneration();

        bool closeAsked = false;
        bool closedDuringCall = false;
        bool acted = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!closeAsked && holding(printer, held)) {
                closeAsked = true;
                screen->closeThroughWindowManager(other);
            }
            if (closeAsked && (other == nullptr || !other->isVisible()) && qv::printerCallPending()) {
                closedDuringCall = true;
            }
        });
        watch.start(20);
        QTimer::singleShot(0, app, [&entry, app, window, &acted] {
            entry.act(*app, window);
            acted = true;
        });
        const bool ended = waitFor(
            [&] {
                return acted && closeAsked && !qv::printerCallPending() &&
                       entry.answered(*app, printer, boxes);
            },
            20000);
        watch.stop();
        ASSERT_TRUE(closeAsked) << "the call was never held";
        // The other window closed as it would without the call, while the call still waited.
        EXPECT_TRUE(closedDuringCall);
        EXPECT_TRUE(other == nullptr || !other->isVisible());
        // The call was answered and its answer shown or applied, in the login that made it.
        EXPECT_TRUE(ended) << boxes.texts().join('|').toStdString();
        EXPECT_TRUE(app->sessionLasts(generation));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(loginDialogShown(*app));
        const auto answeredCalls = printer.process().calls(held);
        ASSERT_FALSE(answeredCalls.empty());
        EXPECT_EQ(answeredCalls.back()["resultCode"].asInt(), 0);
        closeSession(*app);
    }
    qv::setCallDeadlineSeconds(0);
}

// A login that ends because its window's close cut a call does not end without a word: the login
// dialog tells why it is back.
TEST(WindowCloseTest, ALoginThatACutEndsIsToldAtTheLoginDialog) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    qv::setCallDeadlineSeconds(30);
    SimulatedPrinter printer({}, std::string(R"({"faults": [)") + heldCall("getNetworkConfig", 30, 0) + "]}");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    ASSERT_NE(logInToMainWindow(*app, printer), nullptr);
    ASSERT_TRUE(printerTimeShown(*app));
    // A dialog of the test's own whose read takes a call without an answer for a lost link, as the
    // windows do: it ends the login.
    ownWindow = std::make_unique<QWidget>();
    ownWindow->setWindowTitle(QStringLiteral("own"));
    ownWindow->setWindowModality(Qt::ApplicationModal);
    ownWindow->resize(200, 100);
    ownWindow->show();
    QWidget* dialog = ownWindow.get();
    ASSERT_TRUE(waitFor([dialog] { return screen->manages(dialog); }));
    boxes.clear();
    int code = 0;
    bool called = false;
    QTimer::singleShot(0, app, [app, &code, &called] {
        const QSharedPointer<LoginContext> context = app->loginContext();
        std::string settings;
        code = SystemFacade(context).getNetworkConfig(context->token(), settings);
        called = true;
        if (code < 0) {
            app->endLogin();
        }
    });
    // Closed from the window's thread's own loop, while the call waits.
    bool closeAsked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!closeAsked && holding(printer, "getNetworkConfig")) {
            closeAsked = true;
            screen->closeThroughWindowManager(dialog);
        }
    });
    watch.start(20);
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(waitFor([&called] { return called; }, 40000));
    watch.stop();
    ASSERT_TRUE(closeAsked) << "the call was never held";
    // Cut by the close, not ended by its deadline.
    EXPECT_LT(sinceStart.elapsed(), 20000);
    ASSERT_TRUE(waitFor([app] { return loginDialogShown(*app) && !qv::printerCallPending(); }, 10000));
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(app->loginLasts());
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }, 5000));
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(boxes.boxes()[0].parent, app->loginWindow());
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("关闭窗口中断了与打印机的通信，登录已结束，请重新登录。"));
    ownWindow.reset();
    closeSession(*app);
    qv::setCallDeadlineSeconds(0);
}

// A window whose close still has the printer to hear from, closed while the printer holds that
// call: the fault log view, whose close checks the login, and the password change of a first login,
// closed during the change.
struct AskingCloseCase {
    const char* name;
    std::vector<SimulatedAccount> accounts;
    const char* held;
    // The calls of the held method that pass first (a login's own reads), how long the printer
    // holds the next one and the call deadline.
    int heldAfter;
    int heldSeconds;
    int deadlineSeconds;
    // Brings the window up; returns it.
    std::function<QWidget*(SetwrightApp&, SimulatedPrinter&)> prepare;
    // Starts the window's call before the close; none when the close itself asks the printer.
    std::function<void(QWidget*)> act;
    // What the user is then told (the printer's answer, or that it is unknown), by which window,
    // and whether the login goes on.
    std::function<QStringList()> told;
    std::function<QWidget*(SetwrightApp&)> teller;
    bool loginLasts;
};

// A window's close through the window manager: the calls the printer had seen when it was asked,
// and how long after it the window hid, however briefly the event loop runs afterwards.
class TimedClose : public QObject {
public:
    explicit TimedClose(QWidget* window) : window_(window) { window->installEventFilter(this); }

    void ask(SimulatedPrinter& printer) {
        sentBefore_ = printer.process().calls().size();
        since_.start();
        screen->closeThroughWindowManager(window_);
    }
    bool asked() const { return since_.isValid(); }
    qint64 sinceAsked() const { return since_.elapsed(); }
    // -1 until the window hid after the close.
    qint64 hiddenAfter() const { return hiddenAfter_; }
    size_t sentBefore() const { return sentBefore_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && asked() && hiddenAfter_ < 0) {
            hiddenAfter_ = since_.elapsed();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    QElapsedTimer since_;
    qint64 hiddenAfter_ = -1;
    size_t sentBefore_ = 0;
};

QWidget* openFaultLogAs(SetwrightApp& app, SimulatedPrinter& printer, const QString& account) {
    pressLogin(openNetworkLogin(app, printer.address(), account));
    secadmWidget* audit = auditWindowShown(app) ? app.auditWindowWidget() : nullptr;
    if (audit == nullptr || !waitFor([audit] { return !deviceIdShown(audit).isEmpty(); })) {
        return nullptr;
    }
    menuEntry(audit, QStringLiteral("打印机故障日志"))->trigger();
    QWidget* view = audit->faultLogView();
    return waitFor([view] { return view->isVisible(); }) ? view : nullptr;
}

QWidget* openFaultLog(SetwrightApp& app, SimulatedPrinter& printer) {
    return openFaultLogAs(app, printer, QStringLiteral("secadm"));
}

QWidget* openFirstLoginPasswordChange(SetwrightApp& app, SimulatedPrinter& printer) {
    pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("root")));
    if (!waitFor([&app] { return app.passwordWindow() != nullptr && app.passwordWindow()->isVisible(); })) {
        return nullptr;
    }
    ChangePwdDialog* dialog = app.passwordWindow();
    const QString identifier = SharedSettings::instance().accountIdentifier(QStringLiteral("root"));
    dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(identifier);
    dialog->findChild<QLineEdit*>(QStringLiteral("newPwdEdit"))->setText(QStringLiteral("Abcdefg1"));
    dialog->findChild<QLineEdit*>(QStringLiteral("confirmPwdEdit"))->setText(QStringLiteral("Abcdefg1"));
    return dialog;
}

const AskingCloseCase kAskingCases[] = {
    // The printer answers the check a while after the close: the login goes on.
    {"fault log view, the check answered",
     {},
     "getDeviceId",
     1,
     4,
     30,
     openFaultLog,
     nullptr,
     [] { return QStringList(); },
     nullptr,
     true},
    // The printer never answers the check: the login ends with the connection's failure.
    {"fault log view, the check unanswered",
     {},
     "getDeviceId",
     1,
     30,
     3,
     openFaultLog,
     nullptr,
     [] { return QStringList{connectionErrorText()}; },
     [](SetwrightApp& app) -> QWidget* { return app.auditWindowWidget()->faultLogView(); },
     false},
    // The change is cut: whether the printer made it stays unknown, and the login dialog says so.
    {"password change dialog, the change", SimulatedPrinter::builtInAccounts("root", "first"),
     "changePassword", 0, 30, 30, openFirstLoginPasswordChange,
     [](QWidget* dialog) { button(dialog, "confirmButton")->click(); },
     [] {
         return QStringList{QStringLiteral("关闭窗口中断了与打印机的通信，登录已结束，请重新登录。\n"
                                           "修改密码的结果未知，新密码可能已经生效。")};
     },
     [](SetwrightApp& app) -> QWidget* { return app.loginWindow(); }, false},
};

TEST(WindowCloseTest, AWindowWhoseCloseStillAsksThePrinterClosesAtOnceAndTellsTheOutcome) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    for (const AskingCloseCase& entry : kAskingCases) {
        SCOPED_TRACE(entry.name);
        qv::setCallDeadlineSeconds(entry.deadlineSeconds);
        const std::string held = entry.held;
        SimulatedPrinter printer(entry.accounts, std::string(R"({"faults": [)") +
                                                     heldCall(held, entry.heldSeconds, entry.heldAfter) +
                                                     "]}");
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        QPointer<QWidget> window = entry.prepare(*app, printer);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitFor([&window] { return screen->manages(window); }));
        boxes.clear();
        // Counted from the close on: a login ends once, whatever ends it, and nothing that runs
        // after its end starts the idle lock for it.
        int logouts = 0;
        int returnsToLogin = 0;
        int idleLocksAfterEnd = 0;
        // The counters' connections end with the case, also when it stops early.
        const QObject counting;
        QObject::connect(app, &SetwrightApp::logout, &counting, [&logouts] { ++logouts; });
        QObject::connect(app, &SetwrightApp::login, &counting, [&returnsToLogin] { ++returnsToLogin; });
        QObject::connect(app, &SetwrightApp::startLogout, &counting,
                         [&] { idleLocksAfterEnd += logouts > 0 ? 1 : 0; });
        // Driven from the event loop, which runs inside the call's wait as well.
        TimedClose close(window);
        bool closedAgain = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!close.asked()) {
                if (!entry.act || holding(printer, held)) {
                    close.ask(printer);
                }
                return;
            }
            if (!entry.act && !closedAgain && window != nullptr && holding(printer, held) &&
                (close.hiddenAfter() >= 0 || close.sinceAsked() > 1500)) {
                // Closed once more while the check waits (once the first close has had its time):
                // nothing of the closed view is undone.
                closedAgain = true;
                screen->closeThroughWindowManager(window);
            }
        });
        watch.start(20);
        if (entry.act) {
            QTimer::singleShot(0, app, [&entry, &window] { entry.act(window); });
        }
        const bool ended = waitFor(
            [&] { return close.asked() && holding(printer, held) && !qv::printerCallPending(); }, 45000);
        watch.stop();
        std::printf("[          ] %s: closed %lld ms after the close\n", entry.name,
                    static_cast<long long>(close.hiddenAfter()));
        ASSERT_TRUE(ended);
        EXPECT_GE(close.hiddenAfter(), 0);
        EXPECT_LT(close.hiddenAfter(), 1000);
        // Whatever the close would still do has its chance.
        QTest::qWait(1000);
        EXPECT_EQ(boxes.texts(), entry.told()) << boxes.texts().join('|').toStdString();
        if (entry.teller && !boxes.boxes().empty()) {
            EXPECT_EQ(boxes.boxes()[0].parent, entry.teller(*app));
        }
        EXPECT_EQ(app->loginLasts(), entry.loginLasts);
        EXPECT_EQ(loginDialogShown(*app), !entry.loginLasts);
        // What a second end would have left queued comes through first.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(logouts, entry.loginLasts ? 0 : 1);
        EXPECT_EQ(returnsToLogin, entry.loginLasts ? 0 : 1);
        EXPECT_EQ(idleLocksAfterEnd, 0);
        if (entry.loginLasts) {
            // The printer's answer came: the idle lock counts again.
            EXPECT_TRUE(app->isLockTimerActive());
        } else {
            EXPECT_FALSE(app->isLockTimerActive());
            // The login dialog takes the next login.
            EXPECT_TRUE(app->loginWindow()->isEnabled());
        }
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->isVisible());
        if (closedAgain) {
            EXPECT_TRUE(window->windowHandle() != nullptr && window->windowHandle()->handle() != nullptr);
        }
        // Nothing but the held call reached the printer after the close.
        const std::vector<Json::Value> calls = printer.process().calls();
        int heldCalls = 0;
        for (size_t i = close.sentBefore(); i < calls.size(); ++i) {
            if (calls[i]["method"].asString() != held || ++heldCalls > 1) {
                ADD_FAILURE() << "sent after the close: " << calls[i]["method"].asString();
            }
        }
        closeSession(*app);
    }
    qv::setCallDeadlineSeconds(0);
}

// The fault log view closed while its own query or export waits: the close cuts that call alone.
// The login goes on, and the session check the close leaves runs once the cut action has ended.
struct OwnCallCloseCase {
    const char* name;
    const char* account;
    const char* held;
    // Starts the view's call.
    std::function<void(QWidget*)> act;
    // The check the close leaves for the printer.
    const char* check;
};

const OwnCallCloseCase kOwnCallCases[] = {
    {"secadm, the query", "secadm", "queryLog", [](QWidget* view) { button(view, "searchButton")->click(); },
     "getDeviceId"},
    {"auditadm, the export", "auditadm", "exportLog",
     [](QWidget* view) { button(view, "exportButton")->click(); }, "getTime"},
};

TEST(WindowCloseTest, TheFaultViewClosedDuringItsOwnCallKeepsTheLoginAndChecksItAfterTheCut) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    // The cut, not the deadline, must end the call.
    qv::setCallDeadlineSeconds(30);
    const QString target = QDir(QDir::tempPath()).filePath(QStringLiteral("fault-log-export.csv"));
    const qv::logs::ScopedFileDialogHandler files([&target](const qv::logs::FileDialogRequest&) {
        return qv::logs::FileDialogAnswer{target, QStringLiteral("CSV文件(*.csv)")};
    });
    for (const OwnCallCloseCase& entry : kOwnCallCases) {
        SCOPED_TRACE(entry.name);
        const std::string held = entry.held;
        SimulatedPrinter printer({}, std::string(R"({"faults": [)") + heldCall(held, 30, 0) + "]}");
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        QPointer<QWidget> view = openFaultLogAs(*app, printer, QString::fromLatin1(entry.account));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(waitFor([&view] { return screen->manages(view); }));
        boxes.clear();
        const quint64 generation = app->sessionGeneration();

        TimedClose close(view);
        qint64 cutAfter = -1;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!close.asked()) {
                if (holding(printer, held)) {
                    close.ask(printer);
                }
            } else if (cutAfter < 0 && !qv::printerCallPending()) {
                cutAfter = close.sinceAsked();
            }
        });
        watch.start(20);
        QTimer::singleShot(0, app, [&entry, &view] { entry.act(view); });
        const auto sentSinceClose = [&](const std::string& method) {
            const std::vector<Json::Value> calls = printer.process().calls();
            std::vector<Json::Value> sent;
            for (size_t i = close.sentBefore(); i < calls.size(); ++i) {
                if (calls[i]["method"].asString() == method) {
                    sent.push_back(calls[i]);
                }
            }
            return sent;
        };
        // Until the check has been answered, or the login has ended without it.
        const bool settled = waitFor(
            [&] {
                return close.asked() && !qv::printerCallPending() &&
                       (!sentSinceClose(entry.check).empty() || loginDialogShown(*app));
            },
            20000);
        // Whatever the close would still do has its chance.
        QTest::qWait(1000);
        watch.stop();
        ASSERT_TRUE(close.asked()) << "the call was never held";
        std::printf("[          ] %s: closed %lld ms, cut %lld ms after the close\n", entry.name,
                    static_cast<long long>(close.hiddenAfter()), static_cast<long long>(cutAfter));
        EXPECT_TRUE(settled);
        EXPECT_GE(close.hiddenAfter(), 0);
        EXPECT_LT(close.hiddenAfter(), 1000);
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->isVisible());
        // Cut, long before the printer would have answered.
        EXPECT_GE(cutAfter, 0);
        EXPECT_LT(cutAfter, 10000);
        // The login goes on without a word.
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
        EXPECT_TRUE(app->sessionLasts(generation));
        EXPECT_FALSE(loginDialogShown(*app));
        EXPECT_TRUE(app->auditWindowWidget()->isVisible());
        // The check reached the printer once, after the close, and was answered.
        const std::vector<Json::Value> checks = sentSinceClose(entry.check);
        EXPECT_EQ(checks.size(), 1u);
        EXPECT_TRUE(checks.empty() || checks[0]["resultCode"].asInt() == 0);
        // The idle lock counts again.
        EXPECT_TRUE(app->isLockTimerActive());
        EXPECT_FALSE(QFile::exists(target));
        if (!app->sessionLasts(generation)) {
            closeSession(*app);
            continue;
        }

        // Another log view's query reaches the printer in the same login and shows its rows.
        secadmWidget* audit = app->auditWindowWidget();
        menuEntry(audit, QStringLiteral("打印机用户行为日志"))->trigger();
        QWidget* users = audit->userLogView();
        ASSERT_TRUE(waitFor([users] { return users->isVisible(); }));
        const size_t queriesBefore = printer.process().calls("queryLog").size();
        button(users, "searchButton")->click();
        const auto* rows = users->findChild<QTableView*>(QStringLiteral("tableView"));
        ASSERT_NE(rows, nullptr);
        EXPECT_TRUE(waitFor([&] {
            return printer.process().calls("queryLog").size() > queriesBefore &&
                   rows->model()->rowCount() > 0;
        }));
        const std::vector<Json::Value> queries = printer.process().calls("queryLog");
        ASSERT_GT(queries.size(), queriesBefore);
        EXPECT_EQ(queries.back()["resultCode"].asInt(), 0);
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
        EXPECT_TRUE(app->sessionLasts(generation));
        users->hide();
        closeSession(*app);
    }
    qv::setCallDeadlineSeconds(0);
}

// The fault log view closed while another log view's query waits: its session check is the
// login's. When that login ends before the check's turn (the query unanswered by the deadline, the
// idle lock falling due while the query's box is open), the user sees the login dialog with the one
// box that says why the login ended, and the check neither reaches the printer nor speaks.
struct EndedLoginCase {
    const char* name;
    const char* account;
    // The check the close leaves for the printer.
    const char* check;
    // The query gets no answer by the deadline; else it finds no rows, and the idle lock falls due
    // while its box is open.
    bool unanswered;
};

const EndedLoginCase kEndedLoginCases[] = {
    {"secadm, the query unanswered", "secadm", "getDeviceId", true},
    {"auditadm, the query unanswered", "auditadm", "getTime", true},
    {"secadm, the idle lock over the query's box", "secadm", "getDeviceId", false},
    {"auditadm, the idle lock over the query's box", "auditadm", "getTime", false},
};

TEST(WindowCloseTest, WhatTheFaultViewsCloseLeftForALoginThatEndsMeanwhileNeverRuns) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    const int lockInterval = app->lockTimerInterval();
    const QString noRows = QStringLiteral("未查询到数据！");
    // A first login's password change stays, hidden, once done: it hears every login's end.
    emit app->changePassword(QStringLiteral("LoginDialog"));
    ASSERT_TRUE(
        waitFor([app] { return app->passwordWindow() != nullptr && app->passwordWindow()->isVisible(); }));
    app->passwordWindow()->hide();
    for (const EndedLoginCase& entry : kEndedLoginCases) {
        SCOPED_TRACE(entry.name);
        qv::setCallDeadlineSeconds(entry.unanswered ? 3 : 30);
        SimulatedPrinter printer({}, std::string(R"({"faults": [)") +
                                         heldCall("queryLog", entry.unanswered ? 30 : 2, 0) + "]}");
        ASSERT_TRUE(printer.running());
        // Every box is recorded and answered at once, but for the query's "no rows", which stays
        // open as the user leaves it, until the login's end closes it.
        std::vector<qv::MessageBoxRequest> boxes;
        const qv::ScopedMessageBoxHandler answer([&boxes, &noRows](const qv::MessageBoxRequest& request) {
            boxes.push_back(request);
            if (request.text != noRows) {
                return 0;
            }
            QMessageBox box(request.icon, request.title, request.text, QMessageBox::Ok, request.parent);
            return box.exec() == QMessageBox::Ok ? 0 : -1;
        });
        QPointer<QWidget> faultView = openFaultLogAs(*app, printer, QString::fromLatin1(entry.account));
        ASSERT_NE(faultView, nullptr);
        secadmWidget* audit = app->auditWindowWidget();
        menuEntry(audit, QStringLiteral("打印机用户打印日志"))->trigger();
        QWidget* printLog = audit->printLogView();
        ASSERT_TRUE(waitFor([printLog] { return printLog->isVisible(); }));
        ASSERT_TRUE(waitFor([&faultView] { return screen->manages(faultView); }));
        boxes.clear();
        const quint64 generation = app->sessionGeneration();
        const size_t checksBefore = printer.process().calls(entry.check).size();
        int logouts = 0;
        const QMetaObject::Connection counted =
            QObject::connect(app, &SetwrightApp::logout, [&logouts] { ++logouts; });
        if (!entry.unanswered) {
            app->stopLockTimer();
            app->setLockTimerInterval(1500);
        }

        TimedClose close(faultView);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!close.asked() && holding(printer, "queryLog")) {
                close.ask(printer);
            }
        });
        watch.start(20);
        QTimer::singleShot(0, app, [printLog] { button(printLog, "searchButton")->click(); });
        const bool ended = waitFor(
            [&] {
                return close.asked() && !app->sessionLasts(generation) && loginDialogShown(*app) &&
                       !qv::printerCallPending();
            },
            30000);
        // Whatever the close would still do has its chance.
        QTest::qWait(1000);
        watch.stop();
        QObject::disconnect(counted);
        app->setLockTimerInterval(lockInterval);
        ASSERT_TRUE(close.asked()) << "the query was never held";
        EXPECT_TRUE(ended);
        ASSERT_NE(faultView, nullptr);
        EXPECT_FALSE(faultView->isVisible());
        // The one box of the login's end, or of the query before the lock, and nothing over the
        // login dialog.
        QStringList texts;
        for (const qv::MessageBoxRequest& box : boxes) {
            texts.append(box.title + QStringLiteral(": ") + box.text);
        }
        const QStringList told{entry.unanswered ? QStringLiteral("查询日志: ") + connectionErrorText()
                                                : QStringLiteral("日志查询: ") + noRows};
        EXPECT_EQ(texts, told) << texts.join('|').toStdString();
        EXPECT_FALSE(app->sessionLasts(generation));
        EXPECT_TRUE(loginDialogShown(*app));
        EXPECT_FALSE(audit->isVisible());
        // The login ended once, and the login dialog came up once.
        EXPECT_EQ(logouts, 1);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Nothing but the query reached the printer after the close: the check was not made.
        const std::vector<Json::Value> calls = printer.process().calls();
        for (size_t i = close.sentBefore(); i < calls.size(); ++i) {
            EXPECT_EQ(calls[i]["method"].asString(), "queryLog");
        }
        EXPECT_EQ(printer.process().calls(entry.check).size(), checksBefore) << entry.check;
        closeSession(*app);
    }
    qv::setCallDeadlineSeconds(0);
}

// The keyboard and the mouse stay held off the windows while a call waits: what the user gives
// then acts neither during the wait nor after it.
TEST(WindowCloseTest, InputGivenWhileACallWaitsActsNeitherThenNorAfter) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    qv::setCallDeadlineSeconds(3);
    SimulatedPrinter printer(
        {}, R"({"faults": [{"method": "getNetworkConfig", "action": "stall", "seconds": 30}]})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logInToMainWindow(*app, printer);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(printerTimeShown(*app));
    boxes.clear();
    const size_t syncsBefore = printer.process().calls("syncTime").size();
    showPage(window, QStringLiteral("网络配置"));
    auto* tabs = window->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const int page = tabs->currentIndex();
    // Given while the read waits, from the window's thread as the window system gives it.
    bool given = false;
    int pageDuringWait = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (given || !qv::printerCallPending() ||
            !QString::fromStdString(printer.process().standardError()).contains(".getNetworkConfig for")) {
            return;
        }
        given = true;
        // A click on the next page's tab, a key that moves to it, and the time page's 确定.
        QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(page + 1).center());
        QTest::keyClick(tabs, Qt::Key_Right);
        QTest::keyClick(window->findChild<QTabWidget*>(), Qt::Key_Tab, Qt::ControlModifier);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("pushButton_syncTime")),
                          Qt::LeftButton);
        pageDuringWait = tabs->currentIndex();
    });
    watch.start(20);
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }, 20000));
    QTest::qWait(500);
    watch.stop();
    ASSERT_TRUE(given) << "the read was never held";
    EXPECT_EQ(pageDuringWait, page);
    EXPECT_EQ(tabs->currentIndex(), page);
    EXPECT_EQ(printer.process().calls("syncTime").size(), syncsBefore);
    EXPECT_EQ(boxes.texts(), QStringList{connectionErrorText()});
    closeSession(*app);
    qv::setCallDeadlineSeconds(0);
}

// Whether the window holds the keyboard: the window manager gave it the input focus, and the keys
// go to it.
bool takesTheKeyboard(QWidget* window) {
    return screen->focusedWindow() == static_cast<xcb_window_t>(window->winId());
}

// Presses Return on each message box as it takes the keyboard, as a keyboard user does, and keeps
// what the boxes said. Driven from the event loop, which runs inside a call's wait and a box's own
// loop as well.
class BoxesAnsweredWithReturn {
public:
    static constexpr uint32_t kReturn = 0xff0d;

    BoxesAnsweredWithReturn() {
        QObject::connect(&watch_, &QTimer::timeout, [this] { answer(); });
        watch_.start(20);
    }
    const QStringList& told() const { return told_; }
    // Boxes that Return did not dismiss, put away so that the test ends.
    int unanswered() const { return unanswered_; }
    bool boxOpen() const { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (box != box_) {
            box_ = box;
            told_.append(box->text());
            shown_.start();
            pressedAt_ = -1;
        }
        // Pressed again when the key went elsewhere (a window that showed meanwhile took the focus).
        if (takesTheKeyboard(box) && (pressedAt_ < 0 || shown_.elapsed() - pressedAt_ > 1000)) {
            if (screen->pressKey(kReturn)) {
                pressedAt_ = shown_.elapsed();
            }
        } else if (shown_.elapsed() > 15000) {
            ++unanswered_;
            box->reject();
        }
    }

    QTimer watch_;
    QPointer<QMessageBox> box_;
    QElapsedTimer shown_;
    qint64 pressedAt_ = -1;
    QStringList told_;
    int unanswered_ = 0;
};

// A login that ends and brings the login dialog back, begun from the keyboard or with the mouse.
struct KeyboardCase {
    const char* name;
    std::vector<SimulatedAccount> accounts;
    const char* faults;
    // Logs in and ends the login, answering the boxes with Return meanwhile; the count of boxes told
    // before the end, or -1 when it could not.
    std::function<int(SetwrightApp&, SimulatedPrinter&, const BoxesAnsweredWithReturn&)> loginEnded;
    // What the boxes said from the end on.
    QStringList told;
    // Whether what the next login opens has shown and read the printer.
    std::function<bool(SetwrightApp&)> nextLoginShown;
};

const KeyboardCase kKeyboardCases[] = {
    // Logged in with Return; the first login's password change closed while the printer holds it.
    {"the password change closed during its change",
     SimulatedPrinter::builtInAccounts("root", "first"),
     R"({"method": "changePassword", "action": "stall", "seconds": 30})",
     [](SetwrightApp& app, SimulatedPrinter& printer, const BoxesAnsweredWithReturn& boxes) -> int {
         LoginDialog* login = openNetworkLogin(app, printer.address(), QStringLiteral("root"));
         if (!waitFor([login] { return takesTheKeyboard(login); }) ||
             !screen->pressKey(BoxesAnsweredWithReturn::kReturn) || !waitFor([&app, &boxes] {
                 return app.passwordWindow() != nullptr && app.passwordWindow()->isVisible() &&
                        !boxes.boxOpen() && !boxes.told().isEmpty();
             })) {
             return -1;
         }
         QPointer<ChangePwdDialog> dialog = app.passwordWindow();
         if (!waitFor([&dialog] { return screen->manages(dialog); })) {
             return -1;
         }
         const QString identifier = SharedSettings::instance().accountIdentifier(QStringLiteral("root"));
         dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(identifier);
         dialog->findChild<QLineEdit*>(QStringLiteral("newPwdEdit"))->setText(QStringLiteral("Abcdefg1"));
         dialog->findChild<QLineEdit*>(QStringLiteral("confirmPwdEdit"))->setText(QStringLiteral("Abcdefg1"));
         const int toldBefore = boxes.told().size();
         bool closeAsked = false;
         QTimer watch;
         QObject::connect(&watch, &QTimer::timeout, [&] {
             if (!closeAsked && holding(printer, "changePassword")) {
                 closeAsked = true;
                 screen->closeThroughWindowManager(dialog);
             }
         });
         watch.start(20);
         QTimer::singleShot(0, &app, [&dialog] { button(dialog, "confirmButton")->click(); });
         return waitFor([&] { return closeAsked && !app.loginLasts(); }, 45000) ? toldBefore : -1;
     },
     {QStringLiteral("关闭窗口中断了与打印机的通信，登录已结束，请重新登录。\n"
                     "修改密码的结果未知，新密码可能已经生效。")},
     // The printer asks for the password change again.
     [](SetwrightApp& app) { return app.passwordWindow()->isVisible(); }},
    // Logged in with a click on 登 录; the idle lock falls due while the about box is open.
    {"the idle lock over the about box",
     {},
     "",
     [](SetwrightApp& app, SimulatedPrinter& printer, const BoxesAnsweredWithReturn& boxes) -> int {
         cManage* window = logInToMainWindow(app, printer);
         if (window == nullptr || !printerTimeShown(app) || openAbout(window) == nullptr) {
             return -1;
         }
         const int toldBefore = boxes.told().size();
         const int interval = app.lockTimerInterval();
         app.setLockTimerInterval(10);
         app.restartIdleLock();
         const bool ended = waitFor([&app] { return !app.loginLasts(); });
         app.setLockTimerInterval(interval);
         return ended ? toldBefore : -1;
     },
     {},
     [](SetwrightApp& app) { return app.configurationWindow()->isVisible() && printerTimeShown(app); }},
};

// The login dialog that a login's end brings back takes the keyboard: its boxes are dismissed with
// Return, and the next Return, given wherever the window manager put the focus, logs in again, as a
// keyboard user expects. Every box shows as the user sees it.
TEST(WindowCloseTest, TheLoginDialogThatALoginsEndBringsBackTakesTheKeyboard) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(screen, nullptr);
    for (const KeyboardCase& entry : kKeyboardCases) {
        SCOPED_TRACE(entry.name);
        qv::setCallDeadlineSeconds(30);
        SimulatedPrinter printer(entry.accounts, std::string(R"({"faults": [)") + entry.faults + "]}");
        ASSERT_TRUE(printer.running());
        BoxesAnsweredWithReturn boxes;
        const int toldBefore = entry.loginEnded(*app, printer, boxes);
        ASSERT_GE(toldBefore, 0);
        ASSERT_TRUE(waitFor(
            [&] {
                return boxes.told().size() >= toldBefore + entry.told.size() && !boxes.boxOpen() &&
                       loginDialogShown(*app) && !qv::printerCallPending();
            },
            45000));
        EXPECT_EQ(boxes.unanswered(), 0);
        EXPECT_EQ(boxes.told().mid(toldBefore), entry.told);
        const size_t loginsBefore = printer.process().calls("login").size();
        LoginDialog* login = app->loginWindow();
        EXPECT_TRUE(waitFor([login] { return takesTheKeyboard(login); }, 5000));
        ASSERT_TRUE(screen->pressKey(BoxesAnsweredWithReturn::kReturn));
        EXPECT_TRUE(waitFor([&] { return printer.process().calls("login").size() > loginsBefore; }, 10000));
        // What the login opens shows and has read the printer, its boxes answered, before the next
        // case: nothing of it is left to run later.
        EXPECT_TRUE(waitFor([&] { return !loginDialogShown(*app) && entry.nextLoginShown(*app); }, 10000));
        EXPECT_TRUE(waitFor([&boxes] { return !boxes.boxOpen() && !qv::printerCallPending(); }, 10000));
        closeSession(*app);
        qv::setCallDeadlineSeconds(0);
    }
}

// The main window of a root login once it has read the printer's time, else null.
cManage* mainWindowAfterItsReads(SetwrightApp& app, SimulatedPrinter& printer) {
    cManage* window = logInToMainWindow(app, printer);
    return window != nullptr && printerTimeShown(app) ? window : nullptr;
}

// The login ends (here by the idle lock) while the printer holds its 注销: the login dialog that
// comes back logs in at once, neither held by that call nor refused because of it.
TEST(WindowCloseTest, ALoginAfterTheLoginEndedDuringItsLogoutGoesOnAtOnce) {
    SetwrightApp* app = SetwrightApp::instance();
    ASSERT_NE(app, nullptr);
    qv::setCallDeadlineSeconds(60);
    SimulatedPrinter printer({}, std::string(R"({"faults": [)") + heldCall("logout", 60, 0) + "]}");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = mainWindowAfterItsReads(*app, printer);
    ASSERT_NE(window, nullptr);
    boxes.clear();
    const size_t loginsBefore = printer.process().calls("login").size();
    const int lockInterval = app->lockTimerInterval();
    bool locked = false;
    bool pressed = false;
    // Driven from the event loop, which runs inside the call's wait as well.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!locked) {
            if (holding(printer, "logout")) {
                locked = true;
                app->setLockTimerInterval(10);
                app->restartIdleLock();
            }
            return;
        }
        if (!pressed && loginDialogShown(*app)) {
            pressed = true;
            app->setLockTimerInterval(lockInterval);
            pressLogin(app->loginWindow());
        }
    });
    watch.start(20);
    QTimer::singleShot(0, app, [window] { menuEntry(window, QStringLiteral("注销"))->trigger(); });
    // Well before the printer answers the held 注销.
    const bool loggedIn =
        waitFor([&] { return printer.process().calls("login").size() > loginsBefore; }, 30000);
    watch.stop();
    app->setLockTimerInterval(lockInterval);
    ASSERT_TRUE(pressed) << "the login dialog never came back";
    EXPECT_TRUE(loggedIn);
    // The new login's window, its reads done: nothing of it is left to run later.
    EXPECT_TRUE(mainWindowShown(*app) && printerTimeShown(*app));
    EXPECT_TRUE(waitFor([] { return !qv::printerCallPending(); }));
    EXPECT_TRUE(app->loginLasts());
    EXPECT_EQ(boxes.texts(), QStringList()) << boxes.texts().join('|').toStdString();
    closeSession(*app);
    qv::setCallDeadlineSeconds(0);
}

} // namespace

int main(int argc, char** argv) {
    return runSetwrightOnDisplay("WindowCloseTest", screen, argc, argv);
}
