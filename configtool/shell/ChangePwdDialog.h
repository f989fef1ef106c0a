#pragma once

#include <QDialog>

namespace Ui {
class ChangePwdDialog;
}

// Replaces the logged-in account's password on the printer (after a first login or an expired
// password); every way out returns to the login dialog.
class ChangePwdDialog : public QDialog {
    Q_OBJECT

public:
    explicit ChangePwdDialog(QWidget* parent = nullptr);
    ~ChangePwdDialog() override;

    void setCallerName(const QString& name) { callerName = name; }
    // Empty fields, the session's account, the button enabled, the focus in 旧密码.
    void resetForm();
    // 10000 when the passwords may be sent, else 20002, 20003, 20005 or 20006.
    static int checkPasswordRules(const QString& oldPassword, const QString& newPassword,
                                  const QString& confirmation);

public slots:
    // Escape closes like the close button, so that the login dialog comes back.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_confirmButton_clicked();

private:
    void submitChange();
    void handleResult(int code);

    Ui::ChangePwdDialog* ui;
    QString callerName;
    bool closing_ = false;
};
