#include "clearJobWidget.h"

#include "ui_clearJobWidget.h"

#include "Controler.h"
#include "DeviceLink.h"
#include "ProgressRun.h"
#include "ToolMessageBoxes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>

clearJobWidget::clearJobWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::clearJobWidget>()), messages_(tr("信息写入")) {
    ui->setupUi(this);
}

clearJobWidget::~clearJobWidget() = default;

void clearJobWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ui->executeCommandPushButton->click();
    }
}

void clearJobWidget::setButtonsEnabled(bool enabled) {
    for (QPushButton* button : {ui->pushButtonRefesh, ui->resetPushButton, ui->executeCommandPushButton}) {
        button->setEnabled(enabled);
        button->repaint();
    }
}

void clearJobWidget::on_resetPushButton_clicked() {}

void clearJobWidget::on_executeCommandPushButton_clicked() {
    QJsonObject root;
    root.insert(QStringLiteral("factoryInitPrintCount"), QJsonObject());
    const QString request = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
    refreshDeviceLink();
    if (DeviceLink::instance()->vidPid().isEmpty()) {
        messages_.warning(this, 46);
        return;
    }
    Controler* controler = Controler::instance();
    const ProgressOutcome read = runWithProgress(
        controler, &Controler::GetDeviceInfoProgress,
        [controler] { controler->startGetDeviceInfo({QStringLiteral("model")}); }, true);
    // A stop ends the reset before it is sent, whatever the printer then answered; only the printer's
    // own failure of the read is told, with its code (the stop waited for the read's end).
    if (!read.carriedOut() || read.stopped) {
        if (!read.carriedOut() && !read.cutByStop()) {
            showWarningBox(this, tr("打印计数清零"),
                           tr("获取设备信息失败，ret:") + QString::number(read.answeredCode()),
                           QMessageBox::Ok);
            messages_.warning(this, 15);
        }
        return;
    }
    QString printerModel;
    if (controler->checkModel(QStringLiteral("TX4460dn"), printerModel) != 0 &&
        controler->checkModel(QStringLiteral("TW4462dn"), printerModel) != 0) {
        messages_.warning(this, 23);
        return;
    }
    setButtonsEnabled(false);
    // Away from the window's thread, behind a dialog.
    const int result =
        runInThreadWithProgress(QString(), [controler, request] { return controler->factoryInitPrintCount(request); });
    if (result == 11) {
        showWarningBox(this, tr("打印计数清零"), tr("打印计数清零已停止，打印机是否已执行未知"),
                       QMessageBox::Ok);
    } else {
        messages_.warning(this, result == 0 ? 24 : result == 10 ? 26 : 15);
    }
    setButtonsEnabled(true);
}

void clearJobWidget::on_pushButtonRefesh_clicked() {
    setButtonsEnabled(false);
    ui->labelServerVersion->clear();
    refreshDeviceLink();
    if (DeviceLink::instance()->vidPid().isEmpty()) {
        setButtonsEnabled(true);
        messages_.warning(this, 46);
        return;
    }
    Controler* controler = Controler::instance();
    const ProgressOutcome outcome = runWithProgress(
        controler, &Controler::GetServerVersionProgress, [controler] { controler->startGetServerVersion(); },
        true);
    // Also a stopped read shows what the printer answered: the stop waited for it. A read cut before
    // an answer is the user's own stop, and tells nothing.
    if (outcome.carriedOut()) {
        ui->labelServerVersion->setText(DeviceLink::instance()->serverVersion());
    } else if (!outcome.cutByStop()) {
        messages_.warning(this, 15);
    }
    setButtonsEnabled(true);
}
