#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class InputTrayCalibrationDialog;
}

// The "公差校准" tab: the top and left margins of the multi-purpose and the standard input tray.
class InputTrayCalibrationDialog : public QDialog {
    Q_OBJECT

public:
    explicit InputTrayCalibrationDialog(QWidget* parent = nullptr);
    ~InputTrayCalibrationDialog() override;

    // supported becomes true only for the printer's JSON true; otherwise it keeps its value.
    int isCalibrationSupported(bool& supported);
    int loadCalibration();
    // A new login: nothing is saved before this printer's margins were read.
    void resetForLogin();

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::InputTrayCalibrationDialog> ui;
};
