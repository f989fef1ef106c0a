#include "cManage.h"

#include "ui_cManage.h"

#include "AboutDialog.h"
#include "ConnectionErrorText.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "OpenServer.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QMenuBar>
#include <QTimer>

namespace {

const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

} // namespace

cManage::cManage(QWidget* parent) : QWidget(parent), ui(new Ui::cManage) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());

    menuBar = new QMenuBar(this);
    ui->menuLayout->addWidget(menuBar);
    accountMenu = new QMenu(tr("账户"), this);
    accountMenu->addAction(tr("注销"), this, &cManage::onLogout);
    menuBar->addMenu(accountMenu);
    menuBar->addAction(tr("关于"), this, &cManage::onAbout);

    aboutDialog = new AboutDialog(this);
    aboutDialog->setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    clockTimer = new QTimer(this);
    connect(clockTimer, &QTimer::timeout, this, [this] {
        ui->label_local_time->setText(QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));
    });
    clockTimer->start(1000);
    ui->label_local_time->setText(QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));

    connect(ui->pushButton_syncTime, &QPushButton::clicked, this, &cManage::onSyncTimeClicked);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &cManage::onCurrentPageChanged);
    openers.push_back({ui->tab_3, tr("获取时间"), [this] { loadPrinterTime(); }, nullptr});
}

cManage::~cManage() {
    delete ui;
}

void cManage::addPage(QWidget* page, const QString& title, const QString& failureTitle,
                      std::function<void()> loader) {
    page->setParent(this);
    openers.push_back({page, failureTitle, std::move(loader), nullptr});
    ui->tabWidget->addTab(page, title);
}

void cManage::initPages() {
    ui->label_time->clear();
    {
        const QSignalBlocker quiet(ui->tabWidget);
        ui->tabWidget->setCurrentIndex(0);
    }
    // The first page loads for every login, also when it was current already.
    onCurrentPageChanged(ui->tabWidget->currentIndex());
}

void cManage::onCurrentPageChanged(int index) {
    QWidget* page = ui->tabWidget->widget(index);
    for (PageOpener& entry : openers) {
        if (entry.page != page) {
            continue;
        }
        if (entry.opener == nullptr) {
            entry.opener = new OpenServer(this);
            const std::function<void()> loader = entry.loader;
            const QString title = entry.failureTitle;
            connect(entry.opener, &OpenServer::finished, this, [loader] { loader(); });
            connect(entry.opener, &OpenServer::jobFailed, this, [this, title] { onPageFailed(title); });
        }
        entry.opener->start();
        return;
    }
}

void cManage::onPageFailed(const QString& title) {
    qv::showShellMessage(this, QMessageBox::Critical, title, connectionErrorText());
    hideAllViews();
    if (SetwrightApp* app = SetwrightApp::instance()) {
        emit app->logout();
    }
}

void cManage::loadPrinterTime() {
    const QSharedPointer<LoginContext> context = session();
    SetwrightApp* app = SetwrightApp::instance();
    QString time;
    int code = 0;
    {
        SystemFacade system(context);
        code = system.getTime(context->token(), time);
    }
    if (code < 0) {
        return;
    }
    if (app != nullptr) {
        app->recordOperation("getTime", code, time);
    }
    if (code == 0) {
        ui->label_time->setText(time);
        qDebug() << "get Time" << time;
        return;
    }
    if (code == 10007) {
        hideAllViews();
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取时间"),
                             qv::GlobalError::rpcResultString(code));
        if (app != nullptr) {
            emit app->logout();
        }
        return;
    }
    qv::showShellMessage(this, QMessageBox::Critical, tr("获取时间"), qv::GlobalError::rpcResultString(code));
}

void cManage::onSyncTimeClicked() {
    ui->pushButton_syncTime->setEnabled(false);
    const QSharedPointer<LoginContext> context = session();
    int code = 0;
    {
        SystemFacade system(context);
        code = system.syncTime(context->token());
    }
    ui->pushButton_syncTime->setEnabled(true);
    SetwrightApp* app = SetwrightApp::instance();
    if (app != nullptr) {
        app->recordOperation("syncTime", code,
                             QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));
    }
    qDebug() << "syncTime.resultCode:" << code;
    const QString text = qv::GlobalError::rpcResultString(code);
    if (code == 0) {
        qv::showShellMessage(this, QMessageBox::Information, tr("时间同步"), text);
        ui->label_time->setText(ui->label_local_time->text());
    } else if (code == 10007) {
        // Ending the login hides the window, as every other way out of a login does.
        hideAllViews();
        if (app != nullptr) {
            emit app->logout();
        }
        qv::showShellMessage(this, QMessageBox::Information, tr("时间同步"), text);
    } else if (code < 0) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("时间同步"), connectionErrorText());
    } else {
        qv::showShellMessage(this, QMessageBox::Critical, tr("时间同步"), text);
    }
}

void cManage::hideAllViews() {
    aboutDialog->hide();
    hide();
}

void cManage::onHideView() {
    hideAllViews();
}

void cManage::onLogout() {
    hideAllViews();
    if (SetwrightApp* app = SetwrightApp::instance()) {
        emit app->logout();
    }
}

void cManage::onAbout() {
    aboutDialog->show();
    aboutDialog->activateWindow();
}

void cManage::closeEvent(QCloseEvent* event) {
    QCoreApplication::quit();
    QWidget::closeEvent(event);
}
