#include "SetwrightApp.h"

#include "ChangePwdDialog.h"
#include "FacadeCall.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "ServiceFacades.h"
#include "SetwrightGlobals.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "UsbDeviceInfo.h"
#include "Utils.h"
#include "cManage.h"
#include "logs/FileDialogs.h"
#include "secadmWidget.h"
#include "widgets/MessageBoxes.h"

#include <QDebug>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

// Centres a window on the available area of the default screen.
void centre(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    window->move((area.width() - window->width()) / 2, (area.height() - window->height()) / 2);
}

} // namespace

SetwrightApp::SetwrightApp(int& argc, char** argv) : QApplication(argc, argv) {
    initUsb();
    setQuitOnLastWindowClosed(false);
    lockTimer.setInterval(idleLockInterval);
    lockTimer.setSingleShot(true);

    connect(&lockTimer, &QTimer::timeout, this, &SetwrightApp::onLockTimeOut);
    connect(this, &SetwrightApp::startLogout, this, &SetwrightApp::startLockTimer);
    connect(this, &SetwrightApp::stopLogout, this, &SetwrightApp::stopLockTimer);
    connect(this, &SetwrightApp::login, this, &SetwrightApp::stopLockTimer);
    connect(this, &SetwrightApp::login, this, &SetwrightApp::onLogin, Qt::QueuedConnection);
    connect(this, &SetwrightApp::logout, this, &SetwrightApp::endSession);
    connect(this, &SetwrightApp::logout, this, &SetwrightApp::login, Qt::QueuedConnection);
    connect(this, &SetwrightApp::logged, this, &SetwrightApp::onManageConfig, Qt::QueuedConnection);
    connect(this, &SetwrightApp::changePassword, this, &SetwrightApp::onChangePassword, Qt::QueuedConnection);

    // The client library's pages and threads reach the session through here.
    setLoginContextProvider([this] { return loginContext(); });
}

SetwrightApp::~SetwrightApp() {
    loginDialog.reset();
    configWindow.reset();
    passwordDialog.reset();
    auditWindow.reset();
    setLoginContextProvider(nullptr);
    qv::waitForLeftCalls();
    exitUsb();
    qDebug() << "~SetwrightApp";
}

int SetwrightApp::endProgram(int code) {
    if (!qv::waitForLeftCalls(kLeftCallGrace)) {
        qDebug() << "a left printer call still waits: the program ends without it";
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

SetwrightApp* SetwrightApp::instance() {
    return qobject_cast<SetwrightApp*>(QCoreApplication::instance());
}

QSharedPointer<LoginContext> SetwrightApp::session() {
    SetwrightApp* app = instance();
    return app != nullptr ? app->loginContext() : processLoginContext();
}

void SetwrightApp::emitLogin() {
    emit login();
}

QSharedPointer<LoginContext> SetwrightApp::loginContext() {
    QMutexLocker hold(&contextMutex);
    if (!loginContext_) {
        loginContext_ = QSharedPointer<LoginContext>::create(QString(), QString(), QString(), QString(),
                                                             QString(), 0, 0, LoginContext::kNetworkMode);
    }
    return loginContext_;
}

void SetwrightApp::stopLockTimer() {
    lockTimer.stop();
}

void SetwrightApp::startLockTimer() {
    lockTimer.start();
}

void SetwrightApp::restartIdleLock() {
    if (loginLasts()) {
        emit startLogout(QPrivateSignal());
    }
}

void SetwrightApp::endLogin() {
    endLoginOf(sessionGeneration());
}

void SetwrightApp::endLoginOf(quint64 generation) {
    if (sessionLasts(generation)) {
        emit logout(QPrivateSignal());
    }
}

int SetwrightApp::recordOperation(const char*, const int&, QString) {
    return 0;
}

int SetwrightApp::queryLocalUserLog(QString query, QString& result) {
    return recorder.queryUserLog(query, result);
}

int SetwrightApp::queryLocalPrintLog(QString query, QString& result) {
    return recorder.queryPrintLog(query, result);
}

bool SetwrightApp::sessionLasts(quint64 generation) const {
    return generation % 2 == 0 && generation == sessionGeneration_.load();
}

void SetwrightApp::beginSession() {
    sessionGeneration_.store((sessionGeneration_.load() | 1) + 1);
    for (const QPointer<QWidget>& dialog : closedDialogs) {
        if (dialog) {
            dialog->setEnabled(true);
        }
    }
    closedDialogs.clear();
}

void SetwrightApp::endSession() {
    // Ended before its listeners hear of it, so that whatever they do ends nothing more.
    sessionGeneration_.store(sessionGeneration_.load() | 1);
    lockTimer.stop();
    // The action that ends it tells nothing after its cut: the login dialog tells instead. A close
    // handler that ends the login while its window's call waits ends it through that cut, which
    // follows the close.
    endedByCut_ = qv::PrinterAction::cutByClose();
    changeLeftUnknown_ = endedByCut_ ? qv::PrinterAction::changeLeftUnknown() : QString();
    // A call of the login that waits is for no one now: the next login neither waits for it nor is
    // refused because of it.
    qv::leaveCallOfEndedLogin();
    // Nothing the login left open may act for it: every dialog still waiting for an answer closes
    // unanswered and takes no more input, and the questions and file dialogs answer as cancelled
    // even when a click lands after this.
    for (QWidget* window : topLevelWidgets()) {
        if (!window->isVisible() || !window->isModal()) {
            continue;
        }
        window->setEnabled(false);
        closedDialogs.emplace_back(window);
        if (auto* dialog = qobject_cast<QDialog*>(window)) {
            dialog->reject();
        }
        window->hide();
    }
    qv::MessageBoxes::cancelOpen();
    qv::logs::FileDialogs::cancelOpen();
    forgetPrinter();
}

void SetwrightApp::forgetPrinter() {
    const QSharedPointer<LoginContext> context = loginContext();
    context->setDeviceMac(QString());
    context->setPrinterModel(QString());
    context->setFirmwareVersion(QString());
    context->setServerVersion(QString());
    context->firmwareModuleVersion.clear();
    context->setCompatibilityMode(false);
    context->setRawPortOpen(false);
    serverVersionText.clear();
    firmwareVersionText.clear();
    apiVersionText.clear();
    SystemFacade::resetProtocolVersion();
    deviceInfoRead_ = false;
    versionRead_ = false;
}

void SetwrightApp::onLockTimeOut() {
    // Only a login that lasts is locked; an ended one has gone back to the login dialog already.
    if (!loginLasts()) {
        return;
    }
    emit HideView();
    endLogin();
    loginContext()->clearConnectors();
}

void SetwrightApp::onLogin() {
    qDebug() << "onLogin";
    // One printer's print mode must never steer the next login's pages.
    const QSharedPointer<LoginContext> context = loginContext();
    context->setCompatibilityMode(false);
    context->setRawPortOpen(false);
    // A login that ended keeps no link open; the next one connects afresh.
    context->clearConnectors();
    if (!loginDialogCreated) {
        loginDialogCreated = true;
        loginDialog = std::make_unique<LoginDialog>();
    }
    emit HideView();
    centre(loginDialog.get());
    loginDialog->reloadForm();
    loginDialog->show();
    loginDialog->activateWindow();
    if (endedByCut_) {
        endedByCut_ = false;
        QString text = tr("关闭窗口中断了与打印机的通信，登录已结束，请重新登录。");
        if (!changeLeftUnknown_.isEmpty()) {
            text += QLatin1Char('\n') + changeLeftUnknown_;
        }
        changeLeftUnknown_.clear();
        // Told once the cut call has ended, never inside its wait; of the login dialog, not of the
        // action that was cut, which tells nothing more, nor of the login that ended.
        qv::whenPrinterFree(
            loginDialog.get(),
            [this, text] { qv::showShellBox(loginDialog.get(), QMessageBox::Warning, tr("登录"), text); },
            qv::WorkFor::NoLogin);
    }
}

void SetwrightApp::onChangePassword(QString callername) {
    qDebug() << "OnChangePassword callername:" << callername << " accountname:" << loginContext()->userName();
    if (!passwordDialogCreated) {
        passwordDialog = std::make_unique<ChangePwdDialog>();
        passwordDialogCreated = true;
    }
    centre(passwordDialog.get());
    passwordDialog->setCallerName(callername);
    passwordDialog->resetForm();
    passwordDialog->show();
}

void SetwrightApp::onManageConfig() {
    // Behind whatever call waits or action is open, never inside it.
    qv::whenPrinterFree(this, [this] { showManageWindow(); });
}

void SetwrightApp::showManageWindow() {
    const QSharedPointer<LoginContext> context = loginContext();
    qDebug() << "onManageConfig ip:" << context->host();
    const QString account = context->userName();
    const bool audit = account == QLatin1String("secadm") || account == QLatin1String("auditadm");
    // The window shows at once; what the printer is asked for fills it in as the answers come.
    QWidget* window = nullptr;
    if (audit) {
        if (!auditWindow) {
            auditWindow = std::make_unique<secadmWidget>();
        }
        centre(auditWindow.get());
        connect(this, &SetwrightApp::HideView, auditWindow.get(), &secadmWidget::onHideView,
                Qt::UniqueConnection);
        window = auditWindow.get();
    } else {
        if (!configWindowCreated) {
            configWindow = std::make_unique<cManage>();
            configWindowCreated = true;
        }
        centre(configWindow.get());
        connect(this, &SetwrightApp::HideView, configWindow.get(), &cManage::onHideView,
                Qt::UniqueConnection);
        window = configWindow.get();
    }
    const quint64 generation = sessionGeneration();
    window->show();
    window->activateWindow();
    QStringList unread;
    {
        // The login's reads share one deadline: a printer that did not answer the first is not
        // asked the rest. They are the window's that shows: only its close cuts them.
        qv::PrinterAction action;
        const qv::CallWindow from(window);
        if (!readDeviceInfo()) {
            unread << tr("型号") << tr("MAC地址") << tr("网络协议");
        }
        if (!checkServerVersion()) {
            unread << tr("服务版本") << tr("机型镜像版本");
        }
        if (!sessionLasts(generation)) {
            return;
        }
        if (audit) {
            auditWindow->refreshForMode();
        } else {
            configWindow->initPages();
        }
    }
    if (!unread.isEmpty() && sessionLasts(generation)) {
        qv::showShellMessage(window, QMessageBox::Warning, tr("打印机信息"),
                             tr("未能读取打印机的：") + unread.join(QStringLiteral("、")));
    }
}

bool SetwrightApp::readDeviceInfo() {
    const QSharedPointer<LoginContext> context = loginContext();
    // What this printer does not answer stays unknown.
    context->setDeviceMac(QString());
    context->setPrinterModel(QString());
    context->setFirmwareVersion(QString());
    deviceInfoRead_ = false;
    DeviceFacade device(context);
    const int code =
        device.getDeviceInfo(context->token(), toJsonArrayString({"model", "mac", "netProtocol"}));
    if (code != 0) {
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(device.deviceInfo.toUtf8(), &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        return false;
    }
    const QJsonObject info = document.object();
    context->setDeviceMac(info.value(QLatin1String("mac")).toString());
    context->setPrinterModel(info.value(QLatin1String("model")).toString());
    context->setFirmwareVersion(info.value(QLatin1String("netProtocol")).toString());
    deviceInfoRead_ = true;
    return true;
}

bool SetwrightApp::checkServerVersion() {
    const QSharedPointer<LoginContext> context = loginContext();
    SystemFacade system(context);
    const bool read = system.getVersion() == 0;
    context->setServerVersion(read ? serverVersionText : QString());
    context->firmwareModuleVersion = read ? firmwareVersionText : QString();
    versionRead_ = read;
    return read;
}
