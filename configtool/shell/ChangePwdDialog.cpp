/*
 * Changes the password of the logged-in user. The form is checked locally first, then digests of
 * the old and new password go to the printer, and its answer decides whether the login goes on.
 * The session generation taken before the call shows afterwards whether that login still exists;
 * if it does not, the answer is dropped. Success, a result of -1 and code 10007 end the login,
 * while any other refusal empties the form for another try. Cancelling and closing both lead
 * through closeEvent, which also ends the login when the login dialog opened this one.
 */
#include "ChangePwdDialog.h"

#include "ui_ChangePwdDialog.h"

#include "ConnectionErrorText.h"
#include "DataSecurity.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "ShellMessage.h"

#include <QCloseEvent>
#include <QDebug>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

} // namespace

ChangePwdDialog::ChangePwdDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ChangePwdDialog) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(442, 299);
    ui->label_account->setText(session()->userName());
    // While typing, this stops other characters and a twenty-first one; a text that is still too
    // short remains allowed. Length and the mix of characters are judged on submit by
    // checkPasswordRules. Each validator is owned by its field.
    const QRegularExpression allowed(QStringLiteral("[0-9A-Za-z]{8,20}"));
    ui->newPwdEdit->setValidator(new QRegularExpressionValidator(allowed, ui->newPwdEdit));
    ui->confirmPwdEdit->setValidator(new QRegularExpressionValidator(allowed, ui->confirmPwdEdit));
    ui->passwordEdit->setFocus();
    ui->confirmButton->setDefault(true);
    if (SetwrightApp* app = SetwrightApp::instance()) {
        // With a direct connection the dialog is closed before the emit of logout returns.
        connect(app, &SetwrightApp::logout, this, &QWidget::close, Qt::DirectConnection);
    }
}

ChangePwdDialog::~ChangePwdDialog() {
    delete ui;
}

// Also enables the confirm button again, which on_confirmButton_clicked had disabled, and reads
// the user name afresh because the session may have changed since the last use.
void ChangePwdDialog::resetForm() {
    ui->passwordEdit->clear();
    ui->newPwdEdit->clear();
    ui->confirmPwdEdit->clear();
    ui->label_account->setText(session()->userName());
    ui->confirmButton->setEnabled(true);
    ui->passwordEdit->setFocus(Qt::OtherFocusReason);
}

// Returns 10000 when the passwords may be sent, otherwise the code whose text is shown. Of the
// verdicts of verifyPassword only 20002 and 20003 are passed on; for any other, the length and
// pattern rules here decide.
int ChangePwdDialog::checkPasswordRules(const QString& oldPassword, const QString& newPassword,
                                        const QString& confirmation) {
    const int verdict = ds::DataSecurity::verifyPassword(oldPassword, newPassword, confirmation, true);
    if (verdict == 20002 || verdict == 20003) {
        return verdict;
    }
    if (newPassword.size() < minPasswordLength || newPassword.size() > maxPasswordLength) {
        return 20005;
    }
    // Each lookahead refuses a text that lacks one kind: the first lower case, the second upper
    // case, the third digits. "abcd1234" fails at the second, "Abcd1234" passes.
    static const QRegularExpression rule(
        QStringLiteral("^(?![0-9A-Z]+$)(?![0-9a-z]+$)(?![A-Za-z]+$)[0-9A-Za-z]{8,20}$"));
    return rule.match(newPassword).hasMatch() ? 10000 : 20006;
}

// Disabled before submitting so that another click cannot send a second change while the first one
// is under way. The paths in submitChange that keep the login or report a lost connection enable
// it again.
void ChangePwdDialog::on_confirmButton_clicked() {
    ui->confirmButton->setEnabled(false);
    submitChange();
}

// Shows the local verdicts only; the printer's codes get their text from rpcResultString in
// submitChange.
void ChangePwdDialog::handleResult(int code) {
    qDebug()
        << "handleResult"
        << QStringLiteral("Error code: %1 errMsg: %2").arg(code).arg(qv::GlobalError::resultString(code));
    qv::showShellMessage(this, QMessageBox::Critical, tr("修 改 密 码"), qv::GlobalError::resultString(code),
                         tr("确定"));
}

void ChangePwdDialog::submitChange() {
    const QString account = ui->label_account->text();
    const QString oldPassword = ui->passwordEdit->text();
    const QString newPassword = ui->newPwdEdit->text();
    const QString confirmation = ui->confirmPwdEdit->text();
    const int verdict = checkPasswordRules(oldPassword, newPassword, confirmation);
    if (verdict != 10000) {
        // Typing goes on from the first field, whichever one Return was pressed in.
        ui->confirmButton->setEnabled(true);
        ui->passwordEdit->setFocus(Qt::OtherFocusReason);
        handleResult(verdict);
        return;
    }
    SetwrightApp* app = SetwrightApp::instance();
    if (app != nullptr) {
        emit app->stopLogout();
    }
    // Must be read before the call: afterwards it could already belong to a later login. Without
    // an application object it is 0 and the checks that use it are skipped.
    const quint64 generation = app != nullptr ? app->sessionGeneration() : 0;
    // Holding a shared pointer of its own keeps the context alive through the call, even if the
    // login ends meanwhile.
    const QSharedPointer<LoginContext> context = session();
    // This object and the next are named locals so that they live across the call below; an
    // unnamed temporary would be gone before it.
    const qv::CallWindow from(this);
    // Closed while the printer has it, the change may be in force or not.
    const qv::CallChanges changes(tr("修改密码的结果未知，新密码可能已经生效。"));
    UserFacade user(context);
    const int code = user.changePassword(context->token(), account, QString(), passwordDigest(oldPassword),
                                         passwordDigest(newPassword));
    // Whatever ended the login while the change waited (this dialog's close, the idle lock) has
    // ended it and told of it: the answer is for no one.
    if (app != nullptr && !app->sessionLasts(generation)) {
        return;
    }
    const QString title = tr("修 改 密 码");
    // The login is ended before the message appears, and by its generation, so that the login
    // meant is the one this change was sent under.
    if (code == -1) {
        if (app != nullptr) {
            app->endLoginOf(generation);
        }
        qv::showShellMessage(this, QMessageBox::Critical, title, connectionErrorText(), tr("确定"));
        ui->confirmButton->setEnabled(true);
        return;
    }
    // A successful change ends the login just as 10007 does; the two differ only in the icon and
    // the text. The dialog is hidden first, so the message stands without the form behind it.
    if (code == 0 || code == 10007) {
        if (app != nullptr) {
            app->endLoginOf(generation);
        }
        hide();
        qv::showShellMessage(this, code == 0 ? QMessageBox::Information : QMessageBox::Critical, title,
                             qv::GlobalError::rpcResultString(code), tr("确定"));
        return;
    }
    // The printer refused but the login goes on, so the idle lock starts again and the form is
    // emptied for another attempt.
    if (app != nullptr) {
        app->restartIdleLock();
    }
    resetForm();
    qv::showShellMessage(this, QMessageBox::Critical, title, qv::GlobalError::rpcResultString(code),
                         tr("确定"));
}

// Escape arrives here and is turned into close(), so that it takes the same path as the window's
// close button. QDialog's own closeEvent calls reject() again; closing_ is true by then, and the
// base version hides the dialog instead of calling close() in a circle.
void ChangePwdDialog::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    close();
}

void ChangePwdDialog::closeEvent(QCloseEvent* event) {
    // Has to be set before the base class handles the event, and is reset at the end because the
    // same dialog object can be shown and closed again.
    closing_ = true;
    // Closing the first login's change ends that login; the close that the login's end makes (the
    // dialog hears every logout, also hidden) finds it ended.
    if (callerName == QLatin1String("LoginDialog")) {
        if (SetwrightApp* app = SetwrightApp::instance()) {
            app->endLogin();
        }
    }
    QDialog::closeEvent(event);
    closing_ = false;
}
