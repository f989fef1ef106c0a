#include "ProgressRun.h"

#include "Controler.h"
#include "ProgressDialog.h"

#include <memory>

ProgressOutcome runWithProgress(Controler* controler, ProgressSignal signal,
                                const std::function<void()>& start, bool stoppable) {
    auto dialog = std::make_unique<ProgressDialog>();
    dialog->setWindowFlags(Qt::CustomizeWindowHint);
    dialog->hideCancelButton();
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
