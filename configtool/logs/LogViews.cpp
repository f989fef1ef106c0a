#include "LogViews.h"

#include "ui_LogPrintForm.h"
#include "ui_LogViewForm.h"
#include "ui_PrintErrorLog.h"
#include "ui_TcLogViewForm.h"

#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "SystemFacade.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMessageBox>

namespace {

template <typename Form> LogView::Widgets formWidgets(Form* ui) {
    LogView::Widgets widgets;
    widgets.begin = ui->dateTimeEditBegin;
    widgets.end = ui->dateTimeEditEnd;
    widgets.searchButton = ui->searchButton;
    widgets.exportButton = ui->exportButton;
    widgets.table = ui->tableView;
    widgets.firstPage = ui->firstPageButton;
    widgets.previousPage = ui->lastPageButton;
    widgets.nextPage = ui->nextPageButton;
    widgets.lastPage = ui->endPageButton;
    widgets.changePage = ui->changePageButton;
    widgets.pageLabel = ui->label_5;
    return widgets;
}

} // namespace

// Print log ---------------------------------------------------------------------------------------

LogPrintForm::LogPrintForm(QWidget* parent) : LogView(qv::logs::PrintLog, parent), ui(new Ui::logPrintForm) {
    ui->setupUi(this);
    ipEdit = new IpAddrEdit(this);
    ipEdit->setMinimumSize(160, 0);
    ipEdit->setMaximumSize(160, 30);
    ui->gridLayout->addWidget(ipEdit, 1, 1);
    Widgets widgets = formWidgets(ui);
    widgets.pageSpin = ui->pagesSpinBox;
    widgets.localSearch = ui->pushButton_local_search;
    initView(widgets);
}

LogPrintForm::~LogPrintForm() {
    delete ui;
}

QString LogPrintForm::keyword() const {
    const QString text = ipEdit->text();
    return text == QLatin1String("...") ? QString() : text;
}

void LogPrintForm::resetFilter() {
    ui->label_key->setText(tr("客户机IP:"));
    ipEdit->setText(QString());
}

QString LogPrintForm::windowTitleFor(bool localMode) const {
    return localMode ? tr("本地用户打印日志") : tr("打印机用户打印日志");
}

QString LogPrintForm::resultText(int code) const {
    return qv::GlobalError::rpcResultString(code);
}

// User behaviour log ------------------------------------------------------------------------------

LogViewForm::LogViewForm(QWidget* parent) : LogView(qv::logs::UserLog, parent), ui(new Ui::LogViewForm) {
    ui->setupUi(this);
    Widgets widgets = formWidgets(ui);
    widgets.pageSpin = ui->pagesSpinBox;
    widgets.localSearch = ui->pushButton_local_search;
    initView(widgets);
}

LogViewForm::~LogViewForm() {
    delete ui;
}

QString LogViewForm::keyword() const {
    return ui->lineEdit_user->text();
}

void LogViewForm::resetFilter() {
    ui->label_key->setText(tr("用户名:"));
    ui->lineEdit_user->setInputMask(QString());
    ui->lineEdit_user->clear();
    ui->lineEdit_user->setMaxLength(500);
}

QString LogViewForm::windowTitleFor(bool localMode) const {
    return localMode ? tr("本地用户行为日志") : tr("打印机用户行为日志");
}

QString LogViewForm::resultText(int code) const {
    return qv::GlobalError::logResultString(code);
}

// Trusted-measurement log -------------------------------------------------------------------------

TcLogViewForm::TcLogViewForm(QWidget* parent)
    : LogView(qv::logs::TrustedMeasurementLog, parent), ui(new Ui::TcLogViewForm) {
    ui->setupUi(this);
    Widgets widgets = formWidgets(ui);
    widgets.pageEdit = ui->pagesLineEdit;
    initView(widgets);
}

TcLogViewForm::~TcLogViewForm() {
    delete ui;
}

QString TcLogViewForm::windowTitleFor(bool) const {
    return tr("可信度量日志");
}

QString TcLogViewForm::resultText(int code) const {
    return qv::GlobalError::rpcResultString(code);
}

const char* TcLogViewForm::searchOperation(bool localMode) const {
    return localMode ? "queryLog" : "tcquerylog";
}

const char* TcLogViewForm::exportOperation(bool localMode) const {
    return localMode ? "exportLog" : "tcexportlog";
}

// The local export lists the user behaviour database and is named after it.
QString TcLogViewForm::filePrefix() const {
    return local ? QStringLiteral("用户行为日志") : QStringLiteral("可信度量日志");
}

// Fault log ---------------------------------------------------------------------------------------

PrintErrorLog::PrintErrorLog(QWidget* parent)
    : LogView(qv::logs::FaultLog, parent), ui(new Ui::printErrorLog) {
    ui->setupUi(this);
    Widgets widgets = formWidgets(ui);
    widgets.pageEdit = ui->pagesLineEdit;
    initView(widgets);
}

PrintErrorLog::~PrintErrorLog() {
    delete ui;
}

void PrintErrorLog::onQueryLogCallback(int status_code, int, QString strReply, QString, QString) {
    handleLegacyReply(status_code, strReply);
}

QString PrintErrorLog::windowTitleFor(bool) const {
    return tr("打印机故障日志");
}

QString PrintErrorLog::resultText(int code) const {
    return qv::GlobalError::logResultString(code);
}

QString PrintErrorLog::filePrefix() const {
    return local ? QStringLiteral("用户行为日志") : QStringLiteral("打印机故障日志");
}

QString PrintErrorLog::middlePart() const {
    return SetwrightApp::session()->host();
}

// Closing the fault view checks the session with the printer and, for the administrators, brings
// their main window back. The check runs once the view is off the screen: asked inside the close,
// it kept the closed view up for as long as the printer took. A close while the view's query or
// export waits (the window manager's close comes through) cuts that call and checks once its action
// has ended: inside it, the check would count as the cut action's. A close of a view that is not
// shown closes nothing and asks nothing.
void PrintErrorLog::closeEvent(QCloseEvent* event) {
    event->accept();
    if (local || !isVisible()) {
        return;
    }
    qv::afterWindowClosed(this, [this] { checkSessionAfterClose(); });
}

void PrintErrorLog::checkSessionAfterClose() {
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    // The view has closed: the check is the login's, which no window's close cuts.
    const qv::CallWindow from(nullptr);
    if (protocolVersion != QLatin1String(kProtocolVersion2)) {
        return;
    }
    if (context->userName() == QLatin1String("secadm")) {
        emitStopLogout();
        DeviceFacade device(context);
        const int code = device.getDeviceId(context->token());
        if (code < 0) {
            emitLogout();
            box(QMessageBox::Critical, QStringLiteral("获取标识码"), connectionErrorText());
            return;
        }
        qDebug() << "DeviceID code:" << code;
        qDebug() << "DeviceID:" << device.deviceId;
        if (code == 10007) {
            emitLogout();
            box(QMessageBox::Critical, QStringLiteral("获取标识码"), qv::GlobalError::logResultString(code));
            return;
        }
        // Any other answer keeps the session: the idle lock runs again.
        emitStartLogout();
        return;
    }
    int code = 0;
    {
        SystemFacade system(context);
        QString time;
        code = system.getTime(context->token(), time);
        if (code < 0) {
            emitLogout();
            return;
        }
        qDebug() << "call Time code:" << code;
        if (code == 0) {
            qDebug() << "get Time" << time;
        }
    }
    if (code == 0) {
        if (SetwrightApp* app = SetwrightApp::instance()) {
            emit app->logged();
        }
    } else if (code == 10007) {
        box(QMessageBox::Critical, QStringLiteral("行为日志"), qv::GlobalError::logResultString(code), true);
        emitLogout();
    }
}
