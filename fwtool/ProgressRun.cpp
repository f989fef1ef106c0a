#include "ProgressRun.h"

#include "Controler.h"
#include "ProgressDialog.h"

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

int runInThreadWithProgress(const QString& text, const std::function<int()>& work) {
    const auto dialog = makeProgressDialog();
    dialog->slot_UploadProgress(text, 0, 0, 0);
    int result = 0;
    const std::unique_ptr<QThread> thread(QThread::create([&result, &work] { result = work(); }));
    // The end reaches the dialog through its own thread's queue, also when it comes before exec().
    QObject::connect(
        thread.get(), &QThread::finished, dialog.get(),
        [dialog = dialog.get()] { dialog->slot_UploadProgress(QString(), -1, -1, 0); }, Qt::QueuedConnection);
    thread->start();
    dialog->exec();
    thread->wait();
    return result;
}
