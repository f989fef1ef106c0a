#include "InputTrayCalibrationDialog.h"

#include "ui_InputTrayCalibrationDialog.h"

#include "ConnectionErrorText.h"
#include "GlobalError.h"
#include "PageSupport.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"

#include <QDebug>

#include <climits>

using pages::emitApp;
using pages::session;
using pages::token;

InputTrayCalibrationDialog::InputTrayCalibrationDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::InputTrayCalibrationDialog) {
    ui->setupUi(this);
    resetForLogin();
}

InputTrayCalibrationDialog::~InputTrayCalibrationDialog() = default;

void InputTrayCalibrationDialog::resetForLogin() {
    ui->pushButton->setEnabled(false);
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
    if (code == 0) {
        if (stdTop == INT_MIN && stdLeft == INT_MIN && mpTop == INT_MIN && mpLeft == INT_MIN) {
            // Nothing was read: saving now would overwrite the printer's margins with zeros.
            ui->pushButton->setEnabled(false);
            return code;
        }
        ui->mpInputTrayTopMargin_spinBox->setValue(mpTop);
        ui->mpInputTrayLeftMargin_spinBox->setValue(mpLeft);
        ui->stdInputTrayTopMargin_spinBox->setValue(stdTop);
        ui->stdInputTrayLeftMargin_spinBox->setValue(stdLeft);
        ui->pushButton->setEnabled(true);
        return code;
    }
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
    // Every outcome restarts the idle lock, a failed call included.
    emitApp(&SetwrightApp::startLogout);
    // A save that got no answer may still be carried out: the user is told so.
    qv::showShellMessage(this, code == 0 ? QMessageBox::Information : QMessageBox::Critical, tr("校准设置"),
                         code == -1 ? noAnswerWriteText() : qv::GlobalError::rpcResultString(code),
                         tr("确定"));
}
