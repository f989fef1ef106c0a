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
#include "secadmWidget.h"

#include <QDebug>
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

void SetwrightApp::onLockTimeOut() {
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
    if (system.getVersion() == 0) {
        context->setServerVersion(serverVersionText);
        context->firmwareModuleVersion = firmwareVersionText;
    }
}
