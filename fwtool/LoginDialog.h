#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class LoginDialog;
}

// Built and closed at start-up; the tool has no login.
class LoginDialog : public QDialog {
public:
    explicit LoginDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~LoginDialog() override;

private:
    std::unique_ptr<Ui::LoginDialog> ui;
};
