#include "ProgressRun.h"

#include "ChildProcess.h"
#include "Controler.h"
#include "ProgressDialog.h"

#include <QEventLoop>
#include <QThread>

#include <memory>

namespace {

std::unique_ptr<ProgressDialog> makeProgressDialog() {
    auto dialog = std::make_unique<ProgressDialog>();
    dialog->setWindowFlags(Qt::CustomizeWindowHint);
    dialog->hideCancelButton();
    return dialog;
}

} // namespace

ProgressOutcome runWithProgress(Controler* controler, ProgressSignal signal,
                                const std::function<void()>& start, bool stoppable) {
    const auto dialog = makeProgressDialog();
    // Queued: the reports come from a worker thread, and arrive in the order it sent them.
    QObject::connect(controler, signal, dialog.get(), &ProgressDialog::slot_UploadProgress,
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    if (stoppable) {
        QObject::connect(dialog.get(), &ProgressDialog::ProgressClose, controler,
                         &Controler::StopUploadFileThread, Qt::UniqueConnection);
    }
    start();
    ProgressOutcome outcome;
    outcome.result = dialog->exec();
    outcome.endStatus = dialog->endStatus();
    outcome.lastCode = dialog->lastCode();
    outcome.stopped = dialog->stopConfirmed();
    return outcome;
}

int runInThreadWithProgress(const QString& text, const std::function<int(const StopRequest&)>& work) {
    const auto dialog = makeProgressDialog();
    dialog->slot_UploadProgress(text, 0, 0, 0);
    StopRequest stop;
    int result = 0;
    const std::unique_ptr<QThread> thread(QThread::create([&result, &work, &stop] { result = work(stop); }));
    // The end reaches the dialog through its own thread's queue, also when it comes before exec().
    QEventLoop waiting;
    bool ended = false;
    QObject::connect(
        thread.get(), &QThread::finished, dialog.get(),
        [dialog = dialog.get(), &waiting, &ended] {
            ended = true;
            waiting.quit();
            dialog->slot_UploadProgress(QString(), -1, -1, 0);
        },
        Qt::QueuedConnection);
    // After a stop the work ends within a poll of the program it runs, or when it is done. Nothing
    // else may start meanwhile, but the dialog stays with its note, and the window keeps painting
    // and running its timers.
    QObject::connect(dialog.get(), &ProgressDialog::ProgressClose, dialog.get(), [&stop, &waiting, &ended] {
        stop.request();
        if (!ended) {
            waiting.exec(QEventLoop::ExcludeUserInputEvents);
        }
    });
    thread->start();
    dialog->exec();
    // A quit ends the dialog's loop as well: the work is still waited for.
    if (!ended) {
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    thread->wait();
    return result;
}

int runInThreadWithProgress(const QString& text, const std::function<int()>& work) {
    return runInThreadWithProgress(text, [&work](const StopRequest&) { return work(); });
}
