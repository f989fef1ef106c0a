// Quintrel's main window closed through a window manager while a stop waits for a call the printer
// holds: under an X server of the test's own with a window manager, as service staff close the tool
// (the title bar's close, Alt+F4) once they have stopped an action and its dialog says that it
// stops. The call is cut at once, nothing more goes out, the program ends, and what the action told
// is the printer's answer or that its outcome is unknown.
#include "QuintrelTestSupport.h"

#include "Controler.h"
#include "MainWindow.h"
#include "PackageBuilder.h"
#include "ProgressDialog.h"
#include "ToolFileDialogs.h"
#include "UpgradeTableWidget.h"

#include "WindowManagedDisplay.h"

#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Failures show the texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

WindowManagedDisplay* screen = nullptr;

const char* const kFactoryState = R"({"versions":{"SERVER":"server-2.4.0-FAC"}})";
const QString kStopQuestion = QStringLiteral("确定停止当前过程吗？");
const QString kResetQuestion = QStringLiteral("确定要将打印机恢复出厂设置吗？");
// How long a close that did not come through is given before the test ends the action itself.
constexpr int kGivenUpMs = 5000;

// Handles events until condition holds; false after 10 s.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

template <class T> T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// An action of the upgrade tab whose factory call the printer holds.
struct CloseRow {
    const char* name;
    const char* button;
    bool withPackage;
    const char* function;
    // Every box of the action, the stop question included: the last one tells the outcome.
    std::vector<QString> told;
};

class QuintrelWindowCloseTest : public PackageTest {
protected:
    // A small package for the simulated printer, chosen on the tab: true when it was taken.
    bool selectPackage(UpgradeTableWidget& tab, const std::vector<QString>& told) {
        EXPECT_TRUE(builder_->addSignedPayload(QStringLiteral("rootfs"), QByteArray(4096, 'r')));
        builder_->addInfo(QStringLiteral("TX4460dn"), QStringLiteral("2k1000p"),
                          {QStringLiteral("rootfs=2.9.2")});
        const QString path = work_.filePath(QStringLiteral("fw.tar.gz"));
        EXPECT_TRUE(builder_->pack(path));
        const ScopedFileDialogHandler dialog(
            [path](QWidget*, const QString&, const QString&, const QString&) { return path; });
        child<QPushButton>(tab, "SelectFileButton")->click();
        return told.empty() && child<QLineEdit>(tab, "FileLineEdit")->text() == path;
    }
};

TEST_F(QuintrelWindowCloseTest, TheMainWindowClosedDuringAStopsWaitEndsTheProgramAtOnce) {
    ASSERT_NE(screen, nullptr);
    const CloseRow rows[] = {
        {"reset",
         "ResetPushButton",
         false,
         "factoryReset",
         {kResetQuestion, kStopQuestion, "恢复出厂设置已停止，打印机是否已执行未知，请刷新后确认"}},
        {"update command",
         "UpgradeButton",
         true,
         "factoryCmd",
         {kStopQuestion, "升级包已上传，更新命令已停止，打印机是否已执行更新未知，请刷新后确认"}},
    };
    for (const CloseRow& row : rows) {
        SCOPED_TRACE(row.name);
        BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
        ASSERT_TRUE(bound.printer()->running());
        ASSERT_TRUE(writeShippedToolConfig(bound.programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG),
                                           builder_->publicKey()));
        std::vector<QString> told;
        bool closeAsked = false;
        bool rescued = false;
        const qv::ScopedMessageBoxHandler boxes([&](const qv::MessageBoxRequest& request) {
            told.push_back(request.text);
            // The questions before the close are answered here; what the action tells after it is
            // a real box, as the program shows it.
            if (!closeAsked) {
                return 0;
            }
            // A box that holds the program on is closed here, so that the test ends.
            QTimer rescue;
            rescue.setSingleShot(true);
            QObject::connect(&rescue, &QTimer::timeout, [&rescued] {
                if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    rescued = true;
                    open->done(-1);
                }
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            });
            rescue.start(kGivenUpMs);
            const qv::MessageBoxes::Handler mine = qv::MessageBoxes::setHandler({});
            const int answer = qv::MessageBoxes::show(request);
            qv::MessageBoxes::setHandler(mine);
            return answer;
        });
        // As main makes it; its upgrade tab reads the printer on the way.
        auto window = std::make_unique<MainWindow>();
        mainWindow = window.get();
        UpgradeTableWidget* tab = window->upgradeTab();
        ASSERT_NE(tab, nullptr);
        if (row.withPackage) {
            ASSERT_TRUE(selectPackage(*tab, told));
        }
        told.clear();
        // Counted from here: the action's first call of the function is held.
        ReplyHold& hold = bound.standIn().hold();
        hold.arm("factoryFunction", row.function, 0);
        window->show();
        ASSERT_TRUE(waitFor([&window] { return screen->manages(window.get()); }));

        // Once the printer holds the call, the window manager closes the progress dialog and the stop
        // is confirmed; once the dialog says that it stops, the window manager closes the main window.
        bool stopAsked = false;
        bool givenUp = false;
        size_t sentBefore = 0;
        QElapsedTimer sinceClose;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!stopAsked) {
                ProgressDialog* dialog = visibleProgressDialog();
                if (dialog != nullptr && hold.holding() && screen->manages(dialog)) {
                    stopAsked = true;
                    screen->closeThroughWindowManager(dialog);
                }
                return;
            }
            if (!closeAsked) {
                if (stoppingProgressDialog() != nullptr) {
                    closeAsked = true;
                    sentBefore = bound.standIn().requestsSent();
                    sinceClose.start();
                    screen->closeThroughWindowManager(window.get());
                }
                return;
            }
            // The close never came through: the dialog's own second close cuts the call, so that the
            // test ends.
            if (!givenUp && sinceClose.elapsed() > kGivenUpMs) {
                givenUp = true;
                if (ProgressDialog* dialog = stoppingProgressDialog();
                    dialog != nullptr && dialog->windowHandle()) {
                    QCloseEvent close;
                    QCoreApplication::sendEvent(dialog->windowHandle(), &close);
                }
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        });
        watch.start(20);
        QTimer::singleShot(0, tab, [tab, &row] { child<QPushButton>(*tab, row.button)->click(); });
        // Should nothing end the program.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
        safety.start(60000);
        QApplication::exec();
        const qint64 endedAfter = sinceClose.isValid() ? sinceClose.elapsed() : -1;
        safety.stop();
        watch.stop();
        ASSERT_TRUE(stopAsked) << "the call was never held";
        ASSERT_TRUE(closeAsked) << "the stop never waited";
        std::printf("[          ] %s: the program ended %lld ms after the close\n", row.name,
                    static_cast<long long>(endedAfter));
        EXPECT_FALSE(givenUp);
        EXPECT_FALSE(rescued);
        EXPECT_LT(endedAfter, 1000);
        EXPECT_FALSE(window->isVisible());
        // The printer's answer was held to the end: the outcome told is that it is unknown.
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(bound.standIn().requestsSent(), sentBefore);
        EXPECT_FALSE(Controler::instance()->isWorkerRunning());

        hold.release();
        window->hide();
        window.reset();
        mainWindow = nullptr;
        statusLabel = nullptr;
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return runOnDisplay("QuintrelWindowCloseTest", screen, [&] {
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    });
}
