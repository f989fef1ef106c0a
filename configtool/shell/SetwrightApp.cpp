#include "SetwrightApp.h"

#include "ChangePwdDialog.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "ServiceFacades.h"
#include "SetwrightGlobals.h"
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
    exitUsb();
    qDebug() << "~SetwrightApp";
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
    const quint64 generation = sessionGeneration_.load();
    if (generation % 2 == 0) {
        sessionGeneration_.store(generation + 1);
    }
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
}

void SetwrightApp::onLockTimeOut() {
    // Only a login that lasts is locked; an ended one has gone back to the login dialog already.
    if (sessionGeneration_.load() % 2 != 0) {
        return;
    }
    emit HideView();
    emit logout();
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
    const QSharedPointer<LoginContext> context = loginContext();
    qDebug() << "onManageConfig ip:" << context->host();
    const QString account = context->userName();
    readDeviceInfo();
    checkServerVersion();
    if (account == QLatin1String("secadm") || account == QLatin1String("auditadm")) {
        if (!auditWindow) {
            auditWindow = std::make_unique<secadmWidget>();
        }
        centre(auditWindow.get());
        connect(this, &SetwrightApp::HideView, auditWindow.get(), &secadmWidget::onHideView,
                Qt::UniqueConnection);
        auditWindow->refreshForMode();
        auditWindow->show();
        return;
    }
    if (!configWindowCreated) {
        configWindow = std::make_unique<cManage>();
        configWindowCreated = true;
    }
    centre(configWindow.get());
    connect(this, &SetwrightApp::HideView, configWindow.get(), &cManage::onHideView, Qt::UniqueConnection);
    configWindow->initPages();
    configWindow->show();
    configWindow->activateWindow();
}

void SetwrightApp::readDeviceInfo() {
    const QSharedPointer<LoginContext> context = loginContext();
    // What this printer does not answer stays unknown.
    context->setDeviceMac(QString());
    context->setPrinterModel(QString());
    context->setFirmwareVersion(QString());
    DeviceFacade device(context);
    const int code =
        device.getDeviceInfo(context->token(), toJsonArrayString({"model", "mac", "netProtocol"}));
    if (code != 0) {
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(device.deviceInfo.toUtf8(), &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        return;
    }
    const QJsonObject info = document.object();
    context->setDeviceMac(info.value(QLatin1String("mac")).toString());
    context->setPrinterModel(info.value(QLatin1String("model")).toString());
    context->setFirmwareVersion(info.value(QLatin1String("netProtocol")).toString());
}

void SetwrightApp::checkServerVersion() {
    const QSharedPointer<LoginContext> context = loginContext();
    SystemFacade system(context);
    const bool read = system.getVersion() == 0;
    context->setServerVersion(read ? serverVersionText : QString());
    context->firmwareModuleVersion = read ? firmwareVersionText : QString();
}
