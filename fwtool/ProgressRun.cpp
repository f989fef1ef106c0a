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
    return outcome;
}

int runInThreadWithProgress(const QString& text, const std::function<int(const StopRequest&)>& work) {
    const auto dialog = makeProgressDialog();
    dialog->slot_UploadProgress(text, 0, 0, 0);
    StopRequest stop;
    QObject::connect(dialog.get(), &ProgressDialog::ProgressClose, dialog.get(), [&stop] { stop.request(); });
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
    thread->start();
    dialog->exec();
    // After a stop the work ends within a poll of the program it runs. Nothing else may start
    // meanwhile, but the window keeps painting and its timers keep running.
    if (!ended) {
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    thread->wait();
    return result;
}

int runInThreadWithProgress(const QString& text, const std::function<int()>& work) {
    return runInThreadWithProgress(text, [&work](const StopRequest&) { return work(); });
}
