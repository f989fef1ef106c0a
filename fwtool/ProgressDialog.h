#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ProgressDialog;
}

// The modal dialog behind every long printer operation: it shows the worker's reports and ends
// with 1 when the worker reports success, 0 on a failure or a confirmed stop.
class ProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    void hideCancelButton();
    void setBusy();
    // -1 after success, -2..-6 after a failure (-5 also after a confirmed stop), 0 while running.
    int endStatus() const { return endStatus_; }
    // The code of the last report.
    int lastCode() const { return lastCode_; }
    // Whether the user confirmed the stop before the worker's end came.
    bool stopConfirmed() const { return stopConfirmed_; }
    // The worker's own end pair (-1 success, -2..-6 failure) and its code, also when it came after a
    // confirmed stop, which waits for it; 0 while none came.
    int workerEnd() const { return workerEnd_; }
    int workerCode() const { return workerCode_; }

signals:
    // The user confirmed the stop; the dialog stays, with a note, until the receivers return.
    void ProgressClose();

public slots:
    int slot_UploadProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void slot_ResetLinkFail();
    void slot_Cancel(bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // True when the user confirmed the stop.
    bool askStop();

    std::unique_ptr<Ui::ProgressDialog> ui;
    int endStatus_ = 0;
    int lastCode_ = 0;
    int unused_ = 0;
    bool stopConfirmed_ = false;
    int workerEnd_ = 0;
    int workerCode_ = 0;
};
