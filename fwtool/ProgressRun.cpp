#include "ProgressRun.h"

#include "AwayFromWindow.h"
#include "ChildProcess.h"
#include "Controler.h"
#include "ProgressDialog.h"

#include "SyncServiceClient.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::unique_ptr<ProgressDialog> makeProgressDialog() {
    auto dialog = std::make_unique<ProgressDialog>();
    dialog->setWindowFlags(Qt::CustomizeWindowHint);
    dialog->hideCancelButton();
    return dialog;
}

// For the life of a wait: the application-modal windows open when it began (the progress dialog)
// no longer block the windows below them in Qt, which drops the window manager's close of a blocked
// window before any filter hears it. The wait's UserInputDropped holds their input instead and
// hears their closes.
class ModalBlockLifted {
public:
    ModalBlockLifted() {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            return;
        }
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            // Window-modal without a transient parent: it blocks no window.
            if (window->isVisible() && window->modality() == Qt::ApplicationModal &&
                window->transientParent() == nullptr) {
                lifted_.append(window);
                window->setModality(Qt::WindowModal);
            }
        }
        if (!lifted_.isEmpty()) {
            reblock();
        }
    }
    ~ModalBlockLifted() {
        if (lifted_.isEmpty()) {
            return;
        }
        for (const QPointer<QWindow>& window : lifted_) {
            if (window != nullptr) {
                window->setModality(Qt::ApplicationModal);
            }
        }
        reblock();
    }
    ModalBlockLifted(const ModalBlockLifted&) = delete;
    ModalBlockLifted& operator=(const ModalBlockLifted&) = delete;

private:
    // Qt works out anew which modal window blocks a window when its transient parent is set.
    static void reblock() {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            window->setTransientParent(window->transientParent());
        }
    }

    QList<QPointer<QWindow>> lifted_;
};

} // namespace

void waitForThreads(const QList<QThread*>& threads, const std::function<void()>& onClose,
                    const std::function<void()>& onQuit) {
    const auto running = [&threads] {
        return std::any_of(threads.begin(), threads.end(),
                           [](const QThread* thread) { return thread->isRunning(); });
    };
    QEventLoop waiting;
    // Queued: the thread no longer counts as running by then.
    for (QThread* thread : threads) {
        QObject::connect(
            thread, &QThread::finished, &waiting,
            [&waiting, &running] {
                if (!running()) {
                    waiting.quit();
                }
            },
            Qt::QueuedConnection);
    }
    if (running()) {
        // The window system's close of any window, also of one below the progress dialog, runs
        // onClose first. (A dialog whose own close waits here would not hear a second one: Qt drops
        // a close of a widget that is closing.)
        const UserInputDropped held([&onClose](QObject* closed) {
            if (closed->isWindowType() && onClose) {
                onClose();
            }
        });
        const ModalBlockLifted lifted;
        waiting.exec();
    }
    // A quit ends every loop of the thread, this one included, and any that begins after it.
    if (running()) {
        onQuit();
        for (QThread* thread : threads) {
            thread->wait();
        }
    }
}

ProgressOutcome runWithProgress(Controler* controler, ProgressSignal signal,
                                const std::function<void()>& start, bool stoppable) {
    const auto dialog = makeProgressDialog();
    // Queued: the reports come from a worker thread, and arrive in the order it sent them.
    QObject::connect(controler, signal, dialog.get(), &ProgressDialog::slot_UploadProgress,
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    // A confirmed stop: an upload ends after its block; any other call goes on to its end. Either
    // way the dialog stays, with its note, until the worker has ended.
    QObject::connect(dialog.get(), &ProgressDialog::ProgressClose, controler, [controler, stoppable] {
        if (stoppable) {
            controler->StopUploadFileThread();
        }
        controler->waitForWorkers();
    });
    start();
    ProgressOutcome outcome;
    outcome.result = dialog->exec();
    outcome.endStatus = dialog->endStatus();
    outcome.lastCode = dialog->lastCode();
    outcome.stopped = dialog->stopConfirmed();
    // The end report comes just before the worker's end; also a quit ends the dialog's loop.
    controler->waitForWorkers();
    // The worker has ended, so its end report is on the way: it reaches the dialog before the
    // dialog goes, whether or not a loop ran since it was sent.
    QCoreApplication::sendPostedEvents(dialog.get(), QEvent::MetaCall);
    outcome.workerEnd = dialog->workerEnd();
    outcome.workerCode = dialog->workerCode();
    return outcome;
}

int runInThreadWithProgress(const QString& text, const std::function<int(const StopRequest&)>& work) {
    const auto dialog = makeProgressDialog();
    dialog->slot_UploadProgress(text, 0, 0, 0);
    StopRequest stop;
    // The work's result, and all else it wrote, are handed over through this mutex: the thread
    // checkers do not see QThread::wait.
    std::mutex handOver;
    int result = 0;
    const std::shared_ptr<qv::rpc::CallCut> cut = Controler::callCut();
    const std::unique_ptr<QThread> thread(QThread::create([&result, &work, &stop, &handOver, cut] {
        // Printer calls among the work are cut as the controller's are.
        const qv::rpc::CallCut::Scope scope(cut);
        const int ended = work(stop);
        const std::lock_guard<std::mutex> locker(handOver);
        result = ended;
    }));
    // The end reaches the dialog through its own thread's queue, also when it comes before exec().
    QObject::connect(
        thread.get(), &QThread::finished, dialog.get(),
        [dialog = dialog.get()] { dialog->slot_UploadProgress(QString(), -1, -1, 0); }, Qt::QueuedConnection);
    const auto waitForWork = [&thread, &stop] {
        waitForThreads(
            {thread.get()},
            [&stop] {
                stop.request();
                Controler::cutCallsUnderWay();
            },
            [&stop] {
                stop.request();
                Controler::cutCalls();
            });
    };
    // After a stop the work ends within a poll of the program it runs, or when it is done. Nothing
    // else may start meanwhile, but the dialog stays with its note, and the window keeps painting
    // and running its timers.
    QObject::connect(dialog.get(), &ProgressDialog::ProgressClose, dialog.get(), [&stop, &waitForWork] {
        stop.request();
        waitForWork();
    });
    thread->start();
    dialog->exec();
    // A quit ends the dialog's loop as well: the work is still waited for.
    waitForWork();
    thread->wait();
    const std::lock_guard<std::mutex> locker(handOver);
    return result;
}

int runInThreadWithProgress(const QString& text, const std::function<int()>& work) {
    return runInThreadWithProgress(text, [&work](const StopRequest&) { return work(); });
}
