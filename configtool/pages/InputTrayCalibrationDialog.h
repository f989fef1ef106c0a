#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <optional>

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
    // The margins as held, or, not known, the fields disabled and marked and nothing to save.
    void showMargins();

    std::unique_ptr<Ui::InputTrayCalibrationDialog> ui;
    QString trayCaptions[2];
    // The printer's margins as last read or saved (standard top, left, multi-purpose top, left); none
    // where the read failed or a save's outcome is unknown.
    std::optional<std::array<int, 4>> held;
};
