// Every way out of a login while one of its dialogs waits for an answer (the idle lock, 注销, an
// invalid token): the dialog closes unanswered, an answer given after that does nothing, and the
// printer hears nothing more of that login. Real dialogs, against printer-sim.

#include "PageTestSupport.h"

#include "FirewallConfigWidget.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "NetScanSetting.h"
#include "NetconfigDialog.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "logs/LogViews.h"
#include "secadmWidget.h"
#include "widgets/PushButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <string>

namespace {

enum class Way { IdleLock, Logout, InvalidToken };

const std::pair<const char*, Way> kWays[] = {
    {"idle lock", Way::IdleLock}, {"注销", Way::Logout}, {"invalid token", Way::InvalidToken}};

// Ends the application's login as a user meets it, from inside the open dialog's event loop.
void endLogin(Way way) {
    SetwrightApp* app = SetwrightApp::instance();
    QSignalSpy ended(app, &SetwrightApp::logout);
    switch (way) {
    case Way::IdleLock:
        app->setLockTimerInterval(50);
        app->startLockTimer();
        break;
    case Way::Logout:
        qv::logOutOfPrinter(nullptr, [] {});
        break;
    case Way::InvalidToken: {
        // A page loads after the printer has forgotten the token.
        app->loginContext()->setToken(QStringLiteral("forgotten"));
        NetScanSetting page;
        page.loadFolders();
        break;
    }
    }
    EXPECT_TRUE(QTest::qWaitFor([&ended] { return ended.count() > 0; }, 10000));
    // The next login of the test runs with the real interval.
    app->setLockTimerInterval(600000);
}

// Acts on the first modal dialog of a flow once it shows; notes and closes every later one, also
// while the act itself still runs (a timer does not fire again inside its own slot).
class DialogWatch {
public:
    explicit DialogWatch(std::function<void(QWidget*)> act) : act_(std::move(act)) {
        QObject::connect(&actTimer_, &QTimer::timeout, [this] { actOnFirst(); });
        QObject::connect(&closeTimer_, &QTimer::timeout, [this] { closeLater(); });
        actTimer_.start(10);
        closeTimer_.start(10);
    }
    const QStringList& later() const { return later_; }

private:
    static QWidget* openModal() {
        QWidget* modal = QApplication::activeModalWidget();
        return modal != nullptr && modal->isVisible() ? modal : nullptr;
    }

    void actOnFirst() {
        QWidget* modal = openModal();
        if (modal == nullptr) {
            return;
        }
        actTimer_.stop();
        first_ = modal;
        acted_ = true;
        act_(modal);
    }

    void closeLater() {
        QWidget* modal = openModal();
        if (modal == nullptr || !acted_ || modal == first_) {
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        later_.append(box != nullptr ? box->text() : modal->windowTitle());
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    }

    std::function<void(QWidget*)> act_;
    QTimer actTimer_;
    QTimer closeTimer_;
    QPointer<QWidget> first_;
    bool acted_ = false;
    QStringList later_;
};

class SessionEndTest : public PageTest {
protected:
    void SetUp() override {
        app_ = SetwrightApp::instance();
        app_->setLockTimerInterval(600000);
        protocolVersion = QLatin1String(kProtocolVersion2);
    }

    void TearDown() override {
        app_->stopLockTimer();
        app_->setLockTimerInterval(600000);
        hideLoginDialog();
        app_->loginContext()->setHost(QString());
        PageTest::TearDown();
    }

    // Once what a way out of the login queued has run.
    void hideLoginDialog() {
        QCoreApplication::processEvents();
        if (app_->loginWindow() != nullptr) {
            app_->loginWindow()->hide();
        }
    }

    // Opens a dialog of the login with open (which returns once the dialog's loop has ended), ends
    // the login the given way while the dialog waits, and then answers it with answer. The printer
    // must see none of the methods the answer would send.
    void run(SimulatedPrinter& printer, Way way, const std::function<void()>& open,
             const std::function<void(QWidget*)>& answer, const std::vector<std::string>& methods) {
        hideLoginDialog();
        std::map<std::string, size_t> before;
        for (const std::string& method : methods) {
            before[method] = printer.process().calls(method).size();
        }
        QPointer<QWidget> dialog;
        bool closedAtTheEnd = false;
        DialogWatch watch([&](QWidget* modal) {
            dialog = modal;
            endLogin(way);
            closedAtTheEnd = dialog.isNull() || !dialog->isVisible();
            if (dialog) {
                answer(dialog);
            }
        });
        open();
        ASSERT_FALSE(dialog.isNull() && !closedAtTheEnd) << "no dialog opened";
        EXPECT_TRUE(closedAtTheEnd);
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
        EXPECT_TRUE(waitFor([this] { return app_->loginWindow() && app_->loginWindow()->isVisible(); }));
        // Whatever the ended login might still say stays unsaid.
        EXPECT_TRUE(watch.later().isEmpty()) << watch.later().join('|').toStdString();
        for (const std::string& method : methods) {
            EXPECT_EQ(printer.process().calls(method).size(), before[method]) << method;
        }
        EXPECT_FALSE(app_->isLockTimerActive());
        hideLoginDialog();
    }

    SetwrightApp* app_ = nullptr;
};

// The button of a dialog with this caption.
QAbstractButton* button(QWidget* dialog, const QString& caption) {
    for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>()) {
        if (candidate->text() == caption) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
    return nullptr;
}

TEST_F(SessionEndTest, TheNetworkQuestionClosesAndAYesAfterwardsWritesNothing) {
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.first);
        SimulatedPrinter printer;
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        NetconfigDialog page;
        page.loadNetworkConfig();
        page.loadPrintPortConfig();
        child<IpAddrEdit>(&page, "widgetIP")->setText(QStringLiteral("192.168.3.21"));
        child<IpAddrEdit>(&page, "widgetMask")->setText(QStringLiteral("255.255.255.0"));
        child<IpAddrEdit>(&page, "widgetNetway")->setText(QStringLiteral("192.168.3.1"));
        run(
            printer, way.second, [&page] { child<QPushButton>(&page, "pushButtonOk")->click(); },
            [](QWidget* box) {
                EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text(), QStringLiteral("是否进行网络配置?"));
                button(box, QStringLiteral("是"))->click();
            },
            {"setOption", "setNetworkConfig"});
    }
}

TEST_F(SessionEndTest, TheFirewallRuleDialogClosesAndItsOkAfterwardsAddsNothing) {
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.first);
        SimulatedPrinter printer;
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        FirewallConfigWidget page;
        page.resetForLogin();
        page.loadRules();
        auto* table = page.findChild<QTableWidget*>(QStringLiteral("tableWidgetFairWall"));
        ASSERT_EQ(table->rowCount(), 1);
        run(
            printer, way.second, [table] { cellButton(table, 0, 7, QStringLiteral("添加规则"))->click(); },
            [](QWidget* dialog) {
                child<QLineEdit>(dialog, "lineEditRuleName")->setText(QStringLiteral("web"));
                child<QLineEdit>(dialog, "lineEditLocalPort_0")->setText(QStringLiteral("8443"));
                child<QLineEdit>(dialog, "lineEditLocalPort_1")->setText(QStringLiteral("443"));
                child<QPushButton>(dialog, "pushButton")->click();
            },
            {"importTableData"});
        EXPECT_EQ(page.rules().count(), 0);
        EXPECT_EQ(table->rowCount(), 1);
    }
}

TEST_F(SessionEndTest, TheScanFolderDialogClosesAndItsSaveAfterwardsSendsNothing) {
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.first);
        SimulatedPrinter printer({}, R"({"state": {"options": {"scanFolder": true}}})");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        NetScanSetting page;
        page.clearFolders();
        page.loadFolders();
        page.loadFunctionSwitch();
        run(
            printer, way.second, [&page] { button(&page, QStringLiteral("新增"))->click(); },
            [](QWidget* dialog) {
                child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("gamma"));
                child<QLineEdit>(dialog, "hostEdit")->setText(QStringLiteral("10.0.0.7"));
                child<QLineEdit>(dialog, "pathEdit")->setText(QStringLiteral("/g"));
                child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("pw"));
                child<QPushButton>(dialog, "saveButton")->click();
                child<QPushButton>(dialog, "testButton")->click();
            },
            {"importTableData", "testConnect"});
        EXPECT_TRUE(page.folders().folders().isEmpty());
    }
}

TEST_F(SessionEndTest, TheExportSaveDialogClosesAndAFileChosenAfterwardsIsNotWritten) {
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.first);
        SimulatedPrinter printer;
        ASSERT_TRUE(printer.running());
        pressLogin(openNetworkLogin(*app_, printer.address(), QStringLiteral("secadm")));
        ASSERT_TRUE(auditWindowShown(*app_));
        secadmWidget* window = app_->auditWindowWidget();
        menuEntry(window, QStringLiteral("打印机用户打印日志"))->trigger();
        QWidget* view = window->printLogView();
        ASSERT_TRUE(view->isVisible());
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("print-log.csv"));
        run(
            printer, way.second, [view] { child<QPushButton>(view, "exportButton")->click(); },
            [&target](QWidget* dialog) {
                // Chosen and confirmed in one go, as a click that lands just after the lock.
                auto* files = qobject_cast<QFileDialog*>(dialog);
                ASSERT_NE(files, nullptr);
                files->selectNameFilter(QStringLiteral("CSV文件(*.csv)"));
                files->selectFile(target);
                QMetaObject::invokeMethod(files, "accept");
            },
            {"exportLog", "queryLog"});
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_FALSE(view->isVisible());
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace

namespace {

// The calls themselves are held back, whoever makes them: a facade made before the end, one made
// after it, and one of the ended login used after a new login began.
TEST_F(SessionEndTest, CallsOfAnEndedLoginNeverReachThePrinter) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    const QSharedPointer<LoginContext> context = app_->loginContext();
    QDialog kept;
    kept.setModal(true);
    kept.show();
    {
        SystemFacade before(context);
        QString time;
        ASSERT_EQ(before.getTime(context->token(), time), 0);
        const size_t calls = printer.process().calls().size();

        // The idle lock keeps the token, which the printer still takes: only the end of the
        // login stands between these calls and the printer.
        endLogin(Way::IdleLock);
        EXPECT_FALSE(kept.isVisible());
        EXPECT_FALSE(kept.isEnabled());
        EXPECT_EQ(before.getTime(context->token(), time), 10007);
        DeviceFacade after(context);
        EXPECT_EQ(after.getDeviceId(context->token()), 10007);
        EXPECT_EQ(printer.process().calls().size(), calls);

        // What is left of it may restart the timer once the login dialog shows; the ended login
        // is not locked again.
        ASSERT_TRUE(waitFor([this] { return app_->loginWindow() && app_->loginWindow()->isVisible(); }));
        QSignalSpy logouts(app_, &SetwrightApp::logout);
        app_->setLockTimerInterval(20);
        app_->startLockTimer();
        QTest::qWait(200);
        EXPECT_EQ(logouts.count(), 0);
        app_->setLockTimerInterval(600000);

        ASSERT_TRUE(logInAgain());
        EXPECT_TRUE(kept.isEnabled());
        EXPECT_EQ(before.getTime(context->token(), time), 10007);
        EXPECT_EQ(printer.process().calls("getTime").size(), 1u);
    }
    SystemFacade fresh(context);
    QString time;
    EXPECT_EQ(fresh.getTime(context->token(), time), 0);
    EXPECT_EQ(printer.process().calls("getTime").size(), 2u);
}

} // namespace
