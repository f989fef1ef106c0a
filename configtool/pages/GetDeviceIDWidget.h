/*
 * Declares a form widget filled by its caller; the destructor is defined elsewhere because Ui is
 * incomplete here.
 */
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class GetDeviceIDWidget;
}

// Shows the printer's device identification code.
class GetDeviceIDWidget : public QWidget {
    Q_OBJECT

public:
    explicit GetDeviceIDWidget(QWidget* parent = nullptr);
    ~GetDeviceIDWidget() override;

    void setDeviceId(const QString& id);

private:
    std::unique_ptr<Ui::GetDeviceIDWidget> ui;
};
