/*
 * Shows the identification text handed in by the caller in label_2; it fetches nothing itself.
 */
#include "GetDeviceIDWidget.h"

#include "ui_GetDeviceIDWidget.h"

GetDeviceIDWidget::GetDeviceIDWidget(QWidget* parent) : QWidget(parent), ui(new Ui::GetDeviceIDWidget) {
    ui->setupUi(this);
}

GetDeviceIDWidget::~GetDeviceIDWidget() = default;

void GetDeviceIDWidget::setDeviceId(const QString& id) {
    ui->label_2->setText(id);
}
