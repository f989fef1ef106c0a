#include "InputTrayCalibrationDialog.h"

#include "ui_InputTrayCalibrationDialog.h"

#include "ConnectionErrorText.h"
#include "GlobalError.h"
#include "PageSupport.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"

#include <QDebug>
#include <QSpinBox>

#include <climits>

using pages::emitApp;
using pages::session;
using pages::token;

InputTrayCalibrationDialog::InputTrayCalibrationDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::InputTrayCalibrationDialog) {
    ui->setupUi(this);
    trayCaptions[0] = ui->label_7->text();
    trayCaptions[1] = ui->label_net_print->text();
    resetForLogin();
}

InputTrayCalibrationDialog::~InputTrayCalibrationDialog() = default;

void InputTrayCalibrationDialog::resetForLogin() {
    held.reset();
    showMargins();
}

void InputTrayCalibrationDialog::showMargins() {
    QSpinBox* const boxes[] = {ui->stdInputTrayTopMargin_spinBox, ui->stdInputTrayLeftMargin_spinBox,
                               ui->mpInputTrayTopMargin_spinBox, ui->mpInputTrayLeftMargin_spinBox};
    for (int i = 0; i < 4; ++i) {
        if (held) {
            boxes[i]->setValue(held->at(i));
        }
        boxes[i]->setEnabled(held.has_value());
    }
    ui->label_7->setText(pages::readCaption(trayCaptions[0], held.has_value()));
    ui->label_net_print->setText(pages::readCaption(trayCaptions[1], held.has_value()));
    ui->pushButton->setEnabled(held.has_value());
}

int InputTrayCalibrationDialog::isCalibrationSupported(bool& supported) {
    DeviceFacade device(session());
    return device.getDeviceSettingFlag(token(), QStringLiteral("inputTrayCalibrationSupport"), supported);
}

int InputTrayCalibrationDialog::loadCalibration() {
    DeviceFacade device(session());
    // A reply that is no JSON leaves the values as given: the marker tells it from a reply of zeros.
    int stdTop = INT_MIN;
    int stdLeft = INT_MIN;
    int mpTop = INT_MIN;
    int mpLeft = INT_MIN;
    const int code = device.getInputTrayMargins(token(), stdTop, stdLeft, mpTop, mpLeft);
    // What an earlier read gave is no longer known to be the printer's.
    held.reset();
    if (code == 0) {
        // A margin the reply lacks is not read: saving now would overwrite it with a made-up value.
        if (stdTop != INT_MIN && stdLeft != INT_MIN && mpTop != INT_MIN && mpLeft != INT_MIN) {
            held = std::array<int, 4>{stdTop, stdLeft, mpTop, mpLeft};
        }
        showMargins();
        return code;
    }
    showMargins();
    // A read that got no answer says so: the fields do not hold the printer's margins.
    qv::showShellMessage(this, QMessageBox::Critical, tr("获取校准设置"),
                         code == -1 ? connectionErrorText() : qv::GlobalError::rpcResultString(code),
                         tr("确定"));
    return code;
}

void InputTrayCalibrationDialog::on_pushButton_clicked() {
    const int stdTop = ui->stdInputTrayTopMargin_spinBox->value();
    const int stdLeft = ui->stdInputTrayLeftMargin_spinBox->value();
    const int mpTop = ui->mpInputTrayTopMargin_spinBox->value();
    const int mpLeft = ui->mpInputTrayLeftMargin_spinBox->value();
    emitApp(&SetwrightApp::stopLogout);
    int code = 0;
    {
        DeviceFacade device(session());
        code = device.setInputTrayMargins(token(), stdTop, stdLeft, mpTop, mpLeft);
    }
    qDebug() << "setDeviceSettings resultCode" << code;
    if (code == 0) {
        held = std::array<int, 4>{stdTop, stdLeft, mpTop, mpLeft};
    } else if (code == -1) {
        // The printer may have taken them or not.
        held.reset();
    }
    // Refused, the fields go back to what the printer kept.
    showMargins();
    // Every outcome restarts the idle lock, a failed call included.
    emitApp(&SetwrightApp::restartIdleLock);
    // A save that got no answer may still be carried out: the user is told so.
    qv::showShellMessage(this, code == 0 ? QMessageBox::Information : QMessageBox::Critical, tr("校准设置"),
                         code == -1 ? noAnswerWriteText() : qv::GlobalError::rpcResultString(code),
                         tr("确定"));
}
