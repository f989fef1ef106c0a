/*
 * Shows the printer's device identifier for the current login and opens the printer's log windows.
 * The window and its log views are built once and serve one login after another, so what depends
 * on the session is set again by refreshForMode or when a menu entry is used. Reading the
 * identifier doubles as a check of the login: no answer, or one particular refusal, hides the
 * windows and ends the login. The application's logout signal then wipes what the old login left
 * on screen.
 */
#include "secadmWidget.h"

#include "ui_secadmWidget.h"

#include "AboutDialog.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "IdleLock.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "logs/LogViews.h"
#include "widgets/PlainText.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMenuBar>

namespace {

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

void emitLogout() {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->endLogin();
    }
}

} // namespace

secadmWidget::secadmWidget(QWidget* parent) : QWidget(parent), ui(new Ui::secadmWidget) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    // The size is frozen only after setupUi has given the window its form's size. loadDeviceId
    // measures its text against this width, so a resizable window would need the text cut anew.
    setFixedSize(size());

    menuBar = new QMenuBar(this);
    ui->menuLayout->addWidget(menuBar);
    menuBar->addAction(tr("注销"), this, &secadmWidget::onActLogout);
    logMenu = new QMenu(tr("日志"), this);
    logMenu->setMinimumWidth(150);
    logMenu->addAction(tr("打印机用户行为日志"), this, &secadmWidget::onAdminLog);
    logMenu->addAction(tr("打印机用户打印日志"), this, &secadmWidget::onPrintLog);
    logMenu->addAction(tr("打印机故障日志"), this, &secadmWidget::onPrintFaultLog);
    menuBar->addMenu(logMenu);
    menuBar->addAction(tr("关于"), this, &secadmWidget::onAbout);

    if (SetwrightApp* app = SetwrightApp::instance()) {
        // A direct connection runs onLogout inside the emit itself, so the old login's data is
        // gone before the emitting code goes on.
        connect(app, &SetwrightApp::logout, this, &secadmWidget::onLogout, Qt::DirectConnection);
    }
    applyTitle();
    createAboutDialog();
    // Top-level windows of their own, hidden until their menu entry.
    userLog = std::make_unique<LogViewForm>();
    printLog = std::make_unique<LogPrintForm>();
    faultLog = std::make_unique<PrintErrorLog>();
}

// Only the form is deleted by hand: the menus are children of this window and the log views belong
// to their unique_ptrs.
secadmWidget::~secadmWidget() {
    delete ui;
}

void secadmWidget::createAboutDialog() {
    aboutDialog = qv::createAboutDialog(this);
}

// The constructor already calls this, so a session must exist before the window is built.
void secadmWidget::applyTitle() {
    const QSharedPointer<LoginContext> context = session();
    const QString target = context->connectMode() == LoginContext::kUsbMode
                               ? context->usbDevice().displayName()
                               : context->host();
    setWindowTitle(tr("配置管理 - ") + target);
}

// The title goes first because loadDeviceId may show a message, hide the window and end the login.
void secadmWidget::refreshForMode() {
    applyTitle();
    loadDeviceId();
}

void secadmWidget::loadDeviceId() {
    // The identifier shown is this login's printer's, or none.
    ui->label_2->clear();
    ui->label_2->setToolTip(QString());
    // The idle lock runs again whatever the answer.
    IdleLockPause pause;
    const qv::CallWindow from(this);
    const QSharedPointer<LoginContext> context = session();
    DeviceFacade device(context);
    // The return value is only the status; the identifier itself is left in device.deviceId. A
    // negative code means no usable answer, 0 fills the label, 10007 ends the login, and another
    // code is just recorded while the label stays empty.
    const int code = device.getDeviceId(context->token());
    if (code < 0) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取标识码"), connectionErrorText());
        onHideView();
        emitLogout();
        return;
    }
    qDebug() << "DeviceID code:" << code;
    qDebug() << "DeviceID:" << device.deviceId;
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->recordOperation("getDeviceID", code, device.deviceId);
    }
    if (code == 0) {
        // A full device ID is longer than the window is wide: the whole text is in the tool tip.
        const int room = width() - ui->label->sizeHint().width() - 60;
        // In a window 600 pixels wide with a caption hint of 100, the text gets 440 pixels and
        // ends in an ellipsis beyond that.
        ui->label_2->setText(ui->label_2->fontMetrics().elidedText(device.deviceId, Qt::ElideRight, room));
        ui->label_2->setToolTip(qv::plainToolTip(device.deviceId));
    } else if (code == 10007) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取标识码"),
                             qv::GlobalError::rpcResultString(code));
        onHideView();
        emitLogout();
    }
}

void secadmWidget::onHideView() {
    // A log view left open would outlive the session and query with its token.
    userLog->hide();
    printLog->hide();
    faultLog->hide();
    aboutDialog->hide();
    hide();
}

void secadmWidget::onLogout() {
    hide();
    // Nothing read from this login's printer stays for the next login.
    ui->label_2->clear();
    ui->label_2->setToolTip(QString());
    userLog->resetView(false);
    printLog->resetView(false);
    faultLog->resetView();
}

void secadmWidget::onActLogout() {
    qv::logOutOfPrinter(this, [this] { onHideView(); });
}

void secadmWidget::onAdminLog() {
    // The view is kept across logins, so the host is taken from the session at each opening.
    userLog->setHost(session()->host());
    userLog->resetView(false);
    userLog->show();
}

void secadmWidget::onPrintLog() {
    printLog->setHost(session()->host());
    printLog->resetView(false);
    printLog->show();
}

void secadmWidget::onPrintFaultLog() {
    faultLog->resetView();
    // Showing a minimized window leaves it minimized, so that state is cleared first; others, such
    // as maximized, are kept.
    faultLog->setWindowState((faultLog->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    faultLog->show();
    faultLog->activateWindow();
}

void secadmWidget::onAbout() {
    aboutDialog->show();
    aboutDialog->activateWindow();
}

// Closing this window ends the whole program, not just the login. The quit call returns, so the
// base class still handles the event.
void secadmWidget::closeEvent(QCloseEvent* event) {
    qDebug() << "closeEvent";
    QCoreApplication::quit();
    QWidget::closeEvent(event);
}
