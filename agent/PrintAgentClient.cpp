#include "PrintAgentClient.h"

#include "AboutDialog.h"
#include "ListenPrinterStatus.h"
#include "NetworkDetect.h"
#include "Othersettings.h"
#include "PrinterContextManager.h"
#include "SocketServerLock.h"
#include "StartupSettings.h"
#include "UsbDeviceInfo.h"
#include "widgets/MessageBoxes.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QThread>

#include <atomic>
#include <functional>

namespace {

// How often quitting cuts the printer calls and looks whether the workers have ended.
constexpr int kQuitSliceMs = 50;

std::atomic<bool> workersLeft{false};

// A thread of its own for worker, which is deleted on that thread as the thread ends. started runs
// on that thread before its loop, whether or not the loop runs at all.
std::unique_ptr<QThread> startWorkerThread(QObject* worker, std::function<void()> started = {}) {
    auto thread = std::make_unique<QThread>();
    QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    if (started) {
        QObject::connect(thread.get(), &QThread::started, worker, std::move(started), Qt::DirectConnection);
    }
    worker->moveToThread(thread.get());
    thread->start();
    return thread;
}

} // namespace

PrintAgentClient::PrintAgentClient(QObject* parent) : PrintAgentClient(Options{}, parent) {}

PrintAgentClient::PrintAgentClient(Options options, QObject* parent)
    : QObject(parent), trayIcon(options.tray ? std::move(options.tray) : TrayIcon::createSystemTray()),
      functionsetWidget(std::move(options.settings)), instanceLock(std::move(options.instanceLock)) {
    // The bundle lives in a static library: register it before the tray image is read.
    Q_INIT_RESOURCE(agent);
    initUsb();
    readModels(configFilePath());
    setupSystemTray();
    if (!functionsetWidget.settingsRead()) {
        // The stored values stay as they are; the window shows the defaults until the next start.
        // The icon's tip keeps saying so.
        trayIcon->showMessage(tr("消息提示"), tr("无法读取设置，已保留存储的设置。"),
                              QSystemTrayIcon::Warning, 5000);
        trayIcon->setToolTip(tr("打印机状态监视器") + QLatin1Char('\n') +
                             tr("无法读取设置，已保留存储的设置。"));
        settingsNoticePending = true;
    }
    quitWatch.setInterval(kQuitSliceMs);
    connect(&quitWatch, &QTimer::timeout, this, [this] {
        PrinterContextManager::getInstance()->shutDownLinks();
        if (workersEnded() || quitClock.elapsed() >= kQuitWaitMs) {
            quitWatch.stop();
            QCoreApplication::quit();
        }
    });
    setupStatusListener(options.pollIntervalMs);
    setupAboutDialog();
    setupPrinterListener(std::move(options.discovery));
}

PrintAgentClient::~PrintAgentClient() {
    // Each worker is deleted on its own thread as that thread ends (the discovery object joins its
    // loop thread there). A printer or a scheduler that does not answer holds neither: their calls
    // are cut, again and again, since one may just be opening its link.
    stopWorkers();
    // A quit from the tray has waited part of the time already.
    if (!quitClock.isValid()) {
        quitClock.start();
    }
    while (!workersEnded() && quitClock.elapsed() < kQuitWaitMs) {
        for (QThread* thread : {printerThread.get(), statusThread.get()}) {
            thread->wait(kQuitSliceMs);
        }
        PrinterContextManager::getInstance()->shutDownLinks();
    }
    if (!workersEnded()) {
        // Left to end on their own: a running QThread must not be destroyed, and libusb stays.
        qWarning("agent workers did not end in time");
        workersLeft = true;
        (void)statusThread.release();
        (void)printerThread.release();
        return;
    }
    exitUsb();
}

bool PrintAgentClient::workersLeftRunning() {
    return workersLeft;
}

bool PrintAgentClient::workersEnded() const {
    // A thread that is ending counts as finished while it still deletes its worker; the discovery
    // object's deletion waits for its loop thread.
    return !*discoveryRunning && printerThread->isFinished() && statusThread->isFinished();
}

void PrintAgentClient::stopWorkers() {
    if (workersTold) {
        return;
    }
    workersTold = true;
    // The workers are alive until their threads' loops end, which only the quit() below asks.
    // Nothing they still report is shown, and their deletion on their threads has nothing of the
    // windows' to let go of while the windows go. Their stops come after, so that the deletions are
    // ordered after these steps.
    for (QObject* worker : {static_cast<QObject*>(printerListener), static_cast<QObject*>(statusListener)}) {
        disconnect(worker, nullptr, nullptr, nullptr);
        disconnect(&statusWidget, nullptr, worker, nullptr);
    }
    printerListener->requestStop();
    statusListener->requestStop();
    for (QThread* thread : {printerThread.get(), statusThread.get()}) {
        thread->requestInterruption();
        thread->quit();
    }
    PrinterContextManager::getInstance()->shutDownLinks();
    if (Othersettings* page = functionsetWidget.outreachPage()) {
        if (network_detect* probe = page->detector()) {
            probe->stop_detect();
        }
    }
}

void PrintAgentClient::onQuit() {
    if (quitting) {
        return;
    }
    quitting = true;
    // Another agent may start at once, whatever the workers still do.
    instanceLock.reset();
    statusWidget.close();
    functionsetWidget.hide();
    if (aboutDialog) {
        aboutDialog->hide();
    }
    trayIcon->setVisible(false);
    stopWorkers();
    quitClock.start();
    quitWatch.start();
}

void PrintAgentClient::setupSystemTray() {
    trayMenu = std::make_unique<QMenu>();
    statusAction = trayMenu->addAction(tr("打印机状态监控"));
    settingsAction = trayMenu->addAction(tr("设置"));
    QAction* aboutAction = trayMenu->addAction(tr("关于"));
    QAction* quitAction = trayMenu->addAction(tr("退出"));
    connect(settingsAction, &QAction::triggered, this, &PrintAgentClient::onShowFunctionSetWidget);
    // The platform's tray refuses to show an icon that has no image yet.
    trayIcon->setIcon(QIcon(QStringLiteral(":/InstallMessagePush.png")));
    trayIcon->setToolTip(tr("打印机状态监视器"));
    trayIcon->setContextMenu(trayMenu.get());
    trayIcon->setVisible(true);
    connect(statusAction, &QAction::triggered, this, &PrintAgentClient::onShowPrinterWidget);
    connect(aboutAction, &QAction::triggered, this, &PrintAgentClient::onAbout);
    connect(quitAction, &QAction::triggered, this, &PrintAgentClient::onQuit);
}

void PrintAgentClient::setupStatusListener(int pollIntervalMs) {
    statusListener = new ListenPrinterStatus(nullptr, pollIntervalMs);
    // Qt hands a running timer to an object's new thread through a queued call that carries a list
    // of its own making; a thread told to end before its loop ran (a quick quit) drops the call and
    // loses the list. The timer stops for the move and starts again on the poller's thread.
    statusListener->stopListenPrinterStatus(true);
    connect(&statusWidget, &Status::sigUpdatePrinterStatus, statusListener,
            &ListenPrinterStatus::updatePrinterStatus, Qt::QueuedConnection);
    connect(&statusWidget, &Status::startListen, statusListener,
            &ListenPrinterStatus::startListenPrinterStatus);
    connect(&statusWidget, &Status::stopListen, statusListener,
            &ListenPrinterStatus::stopListenPrinterStatus);
    connect(&statusWidget, &Status::showSystemTray, this, &PrintAgentClient::onShowSystemTray);
    connect(&statusWidget, &Status::hideSystemTray, this, &PrintAgentClient::onHideSystemTray);
    connect(&statusWidget, &Status::systemTrayShowText, this, &PrintAgentClient::onSystemTrayShowText);
    connect(statusListener, &ListenPrinterStatus::printerStatusChanged, &statusWidget,
            &Status::onPrinterStatusChanged);
    connect(statusListener, &ListenPrinterStatus::printerBusy, &statusWidget, &Status::onPrinterBusy);
    statusThread = startWorkerThread(statusListener, [poller = statusListener] { poller->startListenPrinterStatus(true); });
}

void PrintAgentClient::setupAboutDialog() {
    aboutDialog = std::make_unique<AboutDialog>();
    aboutDialog->setWindowTitle(tr("关于"));
    aboutDialog->setContent({
        {tr("产品名称： "), tr("打印机状态监视器 ")},
        {tr("产品说明： "), tr("支持RK-C4120DNTX RK-M52TX打印机 ")},
        {tr("版本号： "), tr("2.5.1-1+0 ")},
        {tr("版权： "), tr("版权所有 © Ozmira，保留所有权利。 ")},
    });
}

void PrintAgentClient::setupPrinterListener(ListenPrinterInfo::Options discovery) {
    // The passes start once their announcements have receivers: a first pass that ended before
    // the connections below would register its printers unannounced, and no later pass announces
    // a printer the registry already holds, so the window would never list them.
    const bool start = discovery.start;
    discovery.start = false;
    printerListener = new ListenPrinterInfo(std::move(discovery));
    discoveryRunning = printerListener->runningFlag();
    connect(printerListener, &ListenPrinterInfo::sigAddPrinter, &statusWidget, &Status::onAddPrinter,
            Qt::QueuedConnection);
    connect(printerListener, &ListenPrinterInfo::sigAddUSBPrinter, &statusWidget, &Status::onAddUSBPrinter,
            Qt::QueuedConnection);
    connect(printerListener, &ListenPrinterInfo::sigRemovePrinter, &statusWidget, &Status::onRemovePrinter,
            Qt::QueuedConnection);
    qRegisterMetaType<QMessageBox::Icon>("QMessageBox::Icon");
    qRegisterMetaType<QMessageBox::StandardButtons>("QMessageBox::StandardButtons");
    connect(printerListener, &ListenPrinterInfo::sigShowMessageBox, this, &PrintAgentClient::onShowMessageBox,
            Qt::BlockingQueuedConnection);
    if (start) {
        printerListener->checkPrinterThread();
    }
    printerThread = startWorkerThread(printerListener);
}

void PrintAgentClient::onShowPrinterWidget() {
    statusWidget.show();
    statusWidget.raise();
    statusWidget.activateWindow();
}

void PrintAgentClient::onShowFunctionSetWidget() {
    functionsetWidget.setWindowState((functionsetWidget.windowState() & ~Qt::WindowMinimized) |
                                     Qt::WindowActive);
    functionsetWidget.show();
    functionsetWidget.raise();
    functionsetWidget.activateWindow();
}

void PrintAgentClient::onShowSystemTray() {
    if (!trayIcon->isVisible()) {
        trayIcon->setVisible(true);
    }
}

void PrintAgentClient::onHideSystemTray() {
    if (trayIcon->isVisible()) {
        trayIcon->setVisible(true);
        trayIcon->setVisible(false);
    }
}

void PrintAgentClient::onSystemTrayShowText(QString printer, QStringList info) {
    // The desktop's notification server reads a balloon's body as markup; the printer's name and its
    // status texts are shown as they stand.
    QString text = printer.toHtmlEscaped() + QStringLiteral("\r\n");
    for (const QString& item : info) {
        text += item.toHtmlEscaped() + QStringLiteral("\r\n");
    }
    if (settingsNoticePending) {
        // The notice shown at start-up is gone with this balloon: it comes again with it.
        settingsNoticePending = false;
        trayIcon->showMessage(tr("消息提示"), text + tr("无法读取设置，已保留存储的设置。"),
                              QSystemTrayIcon::Warning, 5000);
        return;
    }
    trayIcon->showMessage(tr("消息提示"), text, QSystemTrayIcon::Information, 3000);
}

void PrintAgentClient::onShowMessageBox(QMessageBox::Icon icon, QString title, QString text,
                                        QMessageBox::StandardButtons buttons) {
    qv::MessageBoxRequest request;
    request.icon = icon;
    request.title = title;
    request.text = text;
    QMessageBox names;
    names.setStandardButtons(buttons);
    for (const QAbstractButton* button : names.buttons()) {
        request.buttons << button->text();
    }
    qv::MessageBoxes::show(request);
}

void PrintAgentClient::onAbout() {
    if (aboutDialog) {
        aboutDialog->show();
        aboutDialog->raise();
        aboutDialog->activateWindow();
    }
}
