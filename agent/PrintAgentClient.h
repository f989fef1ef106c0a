#pragma once

#include "FunctionsetWidget.h"
#include "ListenPrinterInfo.h"
#include "SocketServerLock.h"
#include "Status.h"
#include "TrayIcon.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class AboutDialog;
class ListenPrinterStatus;
class QAction;
class QMenu;
class QThread;

// The agent's application object: the tray icon and its menu, the status window, the about dialog,
// and the status poller and discovery object, each on a worker thread of its own.
class PrintAgentClient : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Null: the platform's tray icon.
        std::unique_ptr<TrayIcon> tray;
        ListenPrinterInfo::Options discovery;
        int pollIntervalMs = 60000;
        FunctionsetWidget::Options settings;
        // The single-instance lock the program took; given up as soon as the agent quits.
        std::unique_ptr<SocketServerLock> instanceLock;
    };

    // How long quitting waits for the workers before the program ends without them.
    static constexpr int kQuitWaitMs = 3000;

    explicit PrintAgentClient(QObject* parent = nullptr);
    explicit PrintAgentClient(Options options, QObject* parent = nullptr);
    ~PrintAgentClient() override;

    TrayIcon* tray() const { return trayIcon.get(); }
    QMenu* menu() const { return trayMenu.get(); }
    Status* statusWindow() { return &statusWidget; }
    AboutDialog* about() const { return aboutDialog.get(); }
    FunctionsetWidget* settingsWindow() { return &functionsetWidget; }
    // Whether an agent was destroyed with a worker still running (it could not be waited for):
    // the program must then end without running its static destructors under that worker.
    static bool workersLeftRunning();

public slots:
    void onShowPrinterWidget();
    void onShowFunctionSetWidget();
    void onShowSystemTray();
    void onHideSystemTray();
    void onSystemTrayShowText(QString printer, QStringList info);
    void onShowMessageBox(QMessageBox::Icon icon, QString title, QString text,
                          QMessageBox::StandardButtons buttons);

    // The tray's "退出": the windows close and the lock goes at once; the event loop ends as soon
    // as the workers have ended, at the latest after kQuitWaitMs.
    void onQuit();

private slots:
    void onAbout();

private:
    void setupSystemTray();
    void setupStatusListener(int pollIntervalMs);
    void setupAboutDialog();
    void setupPrinterListener(ListenPrinterInfo::Options discovery);
    // Tells every worker to stop and cuts the printer calls under way; once.
    void stopWorkers();
    bool workersEnded() const;

    std::unique_ptr<TrayIcon> trayIcon;
    std::unique_ptr<QMenu> trayMenu;
    QAction* statusAction = nullptr;
    QAction* settingsAction = nullptr;
    Status statusWidget;
    FunctionsetWidget functionsetWidget;
    std::unique_ptr<AboutDialog> aboutDialog;
    // The workers are deleted on their own threads when those finish.
    ListenPrinterStatus* statusListener = nullptr;
    ListenPrinterInfo* printerListener = nullptr;
    std::unique_ptr<QThread> statusThread;
    std::unique_ptr<QThread> printerThread;
    std::unique_ptr<SocketServerLock> instanceLock;
    // The discovery object's own loop thread, which its thread's end waits for.
    std::shared_ptr<const std::atomic<bool>> discoveryRunning;
    bool workersTold = false;
    bool quitting = false;
    // While quitting: cuts the calls begun since the last cut and ends the event loop in time.
    QTimer quitWatch;
    QElapsedTimer quitClock;
    // The settings could not be read: the first status balloon repeats the notice, which the
    // balloon replaced at once otherwise.
    bool settingsNoticePending = false;
};
