#pragma once

#include <QLineEdit>

// A line edit that reports a left-button press on itself.
class PressEventLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit PressEventLineEdit(QWidget* parent = nullptr);

signals:
    void clicked(bool selected, QLineEdit* lineEdit);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
