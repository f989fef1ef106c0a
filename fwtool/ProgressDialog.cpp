#include "ProgressDialog.h"

#include "ui_ProgressDialog.h"

#include "widgets/MessageBoxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ProgressDialog>()) {
    ui->setupUi(this);
    connect(ui->pushButton, &QPushButton::clicked, this, &ProgressDialog::slot_Cancel);
    setWindowTitle(tr("正在处理请等待..."));
    ui->progressBar->setRange(0, 0);
}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::hideCancelButton() {
    ui->pushButton->hide();
}

void ProgressDialog::setBusy() {
    ui->progressBar->setRange(0, 0);
}

int ProgressDialog::slot_UploadProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet) {
    // Whatever comes after the worker's end belongs to no run of this dialog.
    if (workerEnd_ != 0) {
        return 0;
    }
    const bool end = (iAllCount == -1 && iCurrentNumber == -1) ||
                     (iAllCount == iCurrentNumber && iAllCount <= -2 && iAllCount >= -6);
    if (end) {
        workerEnd_ = iAllCount;
        workerCode_ = iRet;
    }
    // A confirmed stop waits for the worker with the window's events running: its end is kept as
    // what the call did, while the dialog keeps the stop's end and note.
    if (stopConfirmed_) {
        return 0;
    }
    ui->ProgressLabel->setText(strDiscribe);
    if (iCurrentNumber == -1) {
        ui->progressBar->setRange(0, iAllCount);
    }
    if (iAllCount == -1) {
        ui->progressBar->setValue(iCurrentNumber);
        lastCode_ = iRet;
        if (iCurrentNumber == -1) {
            endStatus_ = -1;
            ui->progressBar->setRange(0, 0);
            done(QDialog::Accepted);
            return -1;
        }
        return 0;
    }
    lastCode_ = iRet;
    if (end) {
        endStatus_ = iAllCount;
        done(QDialog::Rejected);
        ui->progressBar->setRange(0, 0);
    }
    return 0;
}

void ProgressDialog::slot_ResetLinkFail() {}

bool ProgressDialog::askStop() {
    qv::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.parent = this;
    request.title = QStringLiteral("警告");
    request.text = QStringLiteral("确定停止当前过程吗？");
    request.buttons = QStringList{QCoreApplication::translate("QPlatformTheme", "OK"),
                                  QCoreApplication::translate("QPlatformTheme", "Cancel")};
    if (qv::MessageBoxes::show(request) != 0) {
        return false;
    }
    // The worker ended while the question was open: there is nothing left to stop, and its end
    // stands.
    if (workerEnd_ != 0) {
        return true;
    }
    ui->progressBar->setRange(0, 0);
    endStatus_ = -5;
    stopConfirmed_ = true;
    // The stop may wait for the work under way (an upload finishes its block first): until it has
    // ended, the dialog stays and says so.
    ui->ProgressLabel->setText(tr("正在停止，请等待当前操作结束..."));
    setResult(QDialog::Rejected);
    emit ProgressClose();
    done(QDialog::Rejected);
    return true;
}

void ProgressDialog::slot_Cancel(bool) {
    askStop();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    // A stop already confirmed is under way: the dialog goes when it has ended.
    if (stopConfirmed_) {
        event->ignore();
        return;
    }
    // Cancel to the question keeps the operation's dialog open.
    if (!askStop()) {
        event->ignore();
        return;
    }
    event->accept();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        return;
    }
    QDialog::keyPressEvent(event);
}
