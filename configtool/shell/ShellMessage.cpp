/*
 * Shows the shell's result boxes, builds its about box and runs the logout that its windows share.
 * A result passes two layers: the outer drops it when its login or window is gone, the inner turns
 * it into a message-box request without asking. The logout asks the printer first, and the code
 * that comes back decides whether the views are hidden and the login ended.
 */
#include "ShellMessage.h"

#include "AboutDialog.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDebug>

void qv::showShellMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QString& button) {
    // The login ended while the action waited: it has gone back to the login dialog already. Or the
    // user closed the window meanwhile: the action is for no one.
    if (PrinterAction::sessionEnded() || closedDuringCall(parent)) {
        return;
    }
    showShellBox(parent, icon, title, text, button);
}

void qv::showShellBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const QString& button) {
    MessageBoxRequest request;
    request.icon = icon;
    request.parent = parent;
    request.title = title;
    request.text = text;
    // An empty button name falls back to the translated default, so the box has exactly one
    // button.
    request.buttons =
        QStringList{button.isEmpty() ? QCoreApplication::translate("ShellMessage", "确定") : button};
    MessageBoxes::show(request);
}

// The window owns the box as its parent, so callers need not delete it while they pass a window.
AboutDialog* qv::createAboutDialog(QWidget* window) {
    auto* about = new AboutDialog(window);
    about->setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    about->setWindowTitle(QCoreApplication::translate("AboutDialog", "关于"));
    const auto tr = [](const char* text) { return QCoreApplication::translate("ShellMessage", text); };
    about->setContent({{tr("产品名称： "), tr("打印机配置管理工具 ")},
                       {tr("产品说明： "), tr("支持RK-C4120DNTX RK-M52TX打印机 ")},
                       {tr("版本号： "), QStringLiteral("2.5.1-1+0 ")},
                       {tr("版权： "), tr("版权所有 © Ozmira。保留所有权利。 ")}});
    return about;
}

void qv::logOutOfPrinter(QWidget* window, const std::function<void()>& hideAll) {
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    const CallWindow from(window);
    UserFacade user(context);
    const int code = user.logout(context->token());
    SetwrightApp* app = SetwrightApp::instance();
    if (code >= 0 && app != nullptr) {
        app->recordOperation("logout", code, GlobalError::rpcResultString(code));
    }
    const QString title = QCoreApplication::translate("ShellMessage", "注销");
    // No answer (-1), success and an invalid token (10007) all end the login; another positive
    // code leaves it and the views as they are.
    if (code < 0 || code == 0 || code == 10007) {
        // Views go first: endLogin runs endSession before it returns, while the login dialog
        // follows only through a queued signal.
        hideAll();
        if (app != nullptr) {
            app->endLogin();
        }
        if (code != 0) {
            showShellMessage(window, QMessageBox::Critical, title,
                             code < 0 ? connectionErrorText() : GlobalError::rpcResultString(code));
        }
        return;
    }
    qDebug() << "ActLogout....." << code;
    showShellMessage(window, QMessageBox::Critical, title, GlobalError::rpcResultString(code));
}
