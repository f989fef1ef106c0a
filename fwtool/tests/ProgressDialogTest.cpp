// The progress dialog's reading of the worker reports, its stop question and the tool's boxes.
#include "ProgressDialog.h"
#include "ChildProcess.h"
#include "ProgressRun.h"
#include "ToolMessageBoxes.h"

#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

struct Outcome {
    int result = -99;
    int endStatus = 0;
    int lastCode = 0;
    bool stillOpen = false;
};

// Runs the dialog modally and feeds it the reports from its own event loop.
Outcome run(ProgressDialog& dialog, const std::function<void()>& feed) {
    Outcome outcome;
    QTimer::singleShot(0, &dialog, [&] {
        feed();
        outcome.stillOpen = dialog.isVisible();
        if (outcome.stillOpen) {
            dialog.done(42);
        }
    });
    outcome.result = dialog.exec();
    outcome.endStatus = dialog.endStatus();
    outcome.lastCode = dialog.lastCode();
    return outcome;
}

struct ReportRow {
    const char* name;
    std::vector<std::tuple<int, int, int>> reports;
    int result;
    int endStatus;
    int lastCode;
};

TEST(ProgressDialogTest, EndsAsTheReportsSay) {
    const ReportRow rows[] = {
        {"success with a code", {{0, 0, 0}, {-1, -1, 7}}, 1, -1, 7},
        {"call failed", {{0, 0, 0}, {-3, -3, -1}}, 0, -3, -1},
        {"reset failed", {{-4, -4, 7}}, 0, -4, 7},
        {"no end pair", {{-7, -7, 1}}, 42, 0, 1},
    };
    for (const ReportRow& row : rows) {
        SCOPED_TRACE(row.name);
        ProgressDialog dialog;
        const Outcome outcome = run(dialog, [&] {
            for (const auto& [all, current, code] : row.reports) {
                dialog.slot_UploadProgress("step", all, current, code);
            }
        });
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.endStatus, row.endStatus);
        EXPECT_EQ(outcome.lastCode, row.lastCode);
    }
}

TEST(ProgressDialogTest, ShowsRangeAndValue) {
    ProgressDialog dialog;
    dialog.slot_UploadProgress("step", 100, -1, 0);
    dialog.slot_UploadProgress("step", -1, 40, 0);
    auto* bar = dialog.findChild<QProgressBar*>("progressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 40);
}

TEST(ProgressDialogTest, EscapeDoesNothingAndCancelToTheStopQuestionKeepsTheDialogOpen) {
    int asked = 0;
    qv::ScopedMessageBoxHandler answers([&](const qv::MessageBoxRequest& request) {
        ++asked;
        EXPECT_EQ(request.title, QString("警告"));
        EXPECT_EQ(request.text, QString("确定停止当前过程吗？"));
        return 1; // Cancel
    });
    ProgressDialog dialog;
    QSignalSpy stop(&dialog, &ProgressDialog::ProgressClose);
    const Outcome outcome = run(dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
    });
    EXPECT_TRUE(outcome.stillOpen);
    EXPECT_EQ(outcome.endStatus, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stop.count(), 0);
}

TEST(ProgressDialogTest, AConfirmedStopEndsWithStatusMinus5AndThenAsksTheWorkerToStop) {
    qv::ScopedMessageBoxHandler answers([](const qv::MessageBoxRequest&) { return 0; }); // OK
    ProgressDialog dialog;
    int resultWhenStopped = -1;
    QObject::connect(&dialog, &ProgressDialog::ProgressClose, [&] { resultWhenStopped = dialog.result(); });
    const Outcome outcome = run(dialog, [&] { dialog.close(); });
    EXPECT_FALSE(outcome.stillOpen);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.endStatus, -5);
    EXPECT_EQ(resultWhenStopped, QDialog::Rejected);
}

// The worker's end that comes while a confirmed stop waits for it is kept as what the call did; the
// dialog keeps the stop's end and its note, and nothing after the worker's end counts.
TEST(ProgressDialogTest, AStopKeepsTheWorkersEndThatFollows) {
    const ReportRow rows[] = {
        {"carried out", {{-1, -1, 0}, {-4, -4, 9}}, 0, -1, 0},
        {"refused", {{-1, 3, 0}, {-4, -4, 5}, {-1, -1, 0}}, 0, -4, 5},
        {"no answer", {{-3, -3, -1}}, 0, -3, -1},
        {"no end", {{-7, -7, 1}}, 0, 0, 0},
    };
    for (const ReportRow& row : rows) {
        SCOPED_TRACE(row.name);
        qv::ScopedMessageBoxHandler answers([](const qv::MessageBoxRequest&) { return 0; }); // OK
        ProgressDialog dialog;
        QString note;
        QObject::connect(&dialog, &ProgressDialog::ProgressClose, [&] {
            for (const auto& [all, current, code] : row.reports) {
                dialog.slot_UploadProgress("step", all, current, code);
            }
            note = dialog.findChild<QLabel*>("ProgressLabel")->text();
        });
        const Outcome outcome = run(dialog, [&] { dialog.close(); });
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.endStatus, -5);
        EXPECT_TRUE(dialog.stopConfirmed());
        EXPECT_EQ(dialog.workerEnd(), row.endStatus);
        EXPECT_EQ(dialog.workerCode(), row.lastCode);
        EXPECT_EQ(note, "正在停止，请等待当前操作结束...");
    }
}

// The worker ends while the stop question is open: there is nothing left to stop, and its end
// stands.
TEST(ProgressDialogTest, AStopConfirmedAfterTheWorkersEndChangesNothing) {
    ProgressDialog dialog;
    qv::ScopedMessageBoxHandler answers([&](const qv::MessageBoxRequest&) {
        dialog.slot_UploadProgress("step", -1, -1, 0);
        return 0; // OK
    });
    QSignalSpy stop(&dialog, &ProgressDialog::ProgressClose);
    const Outcome outcome = run(dialog, [&] { dialog.close(); });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.endStatus, -1);
    EXPECT_FALSE(dialog.stopConfirmed());
    EXPECT_EQ(dialog.workerEnd(), -1);
    EXPECT_EQ(stop.count(), 0);
}

TEST(ToolMessageBoxesTest, GiveTheToolsCaptionsAndAnswerWithStandardButtons) {
    QStringList captions;
    int answer = 0;
    qv::ScopedMessageBoxHandler answers([&](const qv::MessageBoxRequest& request) {
        captions = request.buttons;
        return answer;
    });
    EXPECT_EQ(showWarningBox(nullptr, "t", "x", QMessageBox::Ok), QMessageBox::Ok);
    EXPECT_EQ(captions, QStringList{"确 定"});
    answer = 1;
    EXPECT_EQ(showQuestionBox(nullptr, "t", "x", QMessageBox::Ok | QMessageBox::Cancel), QMessageBox::Cancel);
    EXPECT_EQ(captions, (QStringList{"确 定", "取 消"}));
    answer = -1; // Escape
    EXPECT_EQ(showInformationBox(nullptr, "t", "x", QMessageBox::Ok | QMessageBox::Cancel),
              QMessageBox::Cancel);
}

} // namespace

namespace {

// Work that blocks runs on a thread of its own while the dialog is up, and the dialog closes when
// the work ends, also when it ends before the dialog has started.
TEST(ProgressRunTest, BlockingWorkRunsOffTheWindowsThreadBehindTheDialog) {
    for (const bool waitForDialog : {false, true}) {
        SCOPED_TRACE(waitForDialog);
        QThread* workThread = nullptr;
        QSemaphore dialogSeen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&dialogSeen] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<ProgressDialog*>(widget) != nullptr && widget->isVisible()) {
                    dialogSeen.release();
                }
            }
        });
        poll.start(5);
        bool seen = false;
        const int result = runInThreadWithProgress(QStringLiteral("正在校验升级包..."), [&] {
            workThread = QThread::currentThread();
            // The window's thread answers while the work blocks.
            seen = !waitForDialog || dialogSeen.tryAcquire(1, 30000);
            return 7;
        });
        poll.stop();
        EXPECT_EQ(result, 7);
        EXPECT_TRUE(seen);
        EXPECT_NE(workThread, nullptr);
        EXPECT_NE(workThread, QThread::currentThread());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(qobject_cast<ProgressDialog*>(widget) != nullptr && widget->isVisible());
        }
    }
}

// Closes the visible progress dialog once the work has begun, confirming the stop; from then on the
// window's timer ticks, tells the work that it ran and looks for the stop's note on the dialog.
class StopWatch {
public:
    StopWatch() {
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<ProgressDialog*>(widget);
                const auto* label = dialog != nullptr && dialog->isVisible()
                                        ? dialog->findChild<QLabel*>(QStringLiteral("ProgressLabel"))
                                        : nullptr;
                if (label != nullptr && label->text() == QStringLiteral("正在停止，请等待当前操作结束...")) {
                    noted_.store(true);
                }
            }
            ticked_.release();
        });
        QObject::connect(&look_, &QTimer::timeout, [this] {
            if (!begun_.tryAcquire()) {
                return;
            }
            look_.stop();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<ProgressDialog*>(widget) != nullptr && widget->isVisible()) {
                    ticks_.start(5);
                    widget->close();
                }
            }
        });
        look_.start(5);
    }
    ~StopWatch() {
        ticks_.stop();
        look_.stop();
    }
    // Called by the work once it blocks.
    void begun() { begun_.release(); }
    // Called by the work after the stop: true once the window's timer has run since the stop (and
    // with it, the window's thread), false when it has not within 30 s.
    bool windowRan() { return ticked_.tryAcquire(1, 30000); }
    // Whether a tick found the dialog with the stop's note.
    bool noted() const { return noted_.load(); }

private:
    qv::ScopedMessageBoxHandler answers_{[](const qv::MessageBoxRequest&) { return 0; }}; // OK
    QSemaphore begun_;
    QSemaphore ticked_;
    std::atomic<bool> noted_{false};
    QTimer look_;
    QTimer ticks_;
};

// A confirmed stop reaches the work, which ends its program at once; the window's thread never
// waits for it meanwhile, and the dialog says that it stops.
TEST(ProgressRunTest, AStopEndsTheWorksProgramAndTheWindowKeepsRunning) {
    StopWatch watch;
    ChildEnd end = ChildEnd::Exited;
    bool ran = false;
    const int result =
        runInThreadWithProgress(QStringLiteral("正在校验升级包..."), [&](const StopRequest& stop) {
            ChildProcess sleeper;
            sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            sleeper.waitForStarted();
            watch.begun();
            end = waitForChild(sleeper, &stop);
            ran = watch.windowRan();
            return 5;
        });
    EXPECT_EQ(result, 5);
    EXPECT_EQ(end, ChildEnd::Stopped);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(watch.noted());
}

// Work that cannot stop keeps its dialog, with the note, until it has ended; the window's thread
// goes on meanwhile.
TEST(ProgressRunTest, WorkThatCannotStopIsWaitedForWithTheWindowRunning) {
    StopWatch watch;
    const int result = runInThreadWithProgress(QStringLiteral("正在校验升级包..."), [&] {
        watch.begun();
        return watch.windowRan() ? 3 : -1;
    });
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(watch.noted());
}

} // namespace
