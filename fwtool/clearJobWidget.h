#pragma once

#include "ToolMessages.h"

#include <QWidget>

#include <memory>

namespace Ui {
class clearJobWidget;
}

// The print-count reset form: resets the printer's total printed page count (TX4460dn and
// TW4462dn only) and shows its SERVER version.
class clearJobWidget : public QWidget {
    Q_OBJECT

public:
    explicit clearJobWidget(QWidget* parent = nullptr);
    ~clearJobWidget() override;

public slots:
    void on_executeCommandPushButton_clicked();
    void on_resetPushButton_clicked();
    void on_pushButtonRefesh_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setButtonsEnabled(bool enabled);
    void resetPrintCount();

    std::unique_ptr<Ui::clearJobWidget> ui;
    ToolMessages messages_;
};
