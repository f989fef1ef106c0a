#pragma once

#include "FunctionsetWidget.h"
#include "ListenPrinterInfo.h"
#include "Status.h"
#include "TrayIcon.h"

#include <QMessageBox>
#include <QObject>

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
    };

    explicit PrintAgentClient(QObject* parent = nullptr);
    explicit PrintAgentClient(Options options, QObject* parent = nullptr);
    ~PrintAgentClient() override;

    TrayIcon* tray() const { return trayIcon.get(); }
    QMenu* menu() const { return trayMenu.get(); }
    Status* statusWindow() { return &statusWidget; }
    AboutDialog* about() const { return aboutDialog.get(); }
    FunctionsetWidget* settingsWindow() { return &functionsetWidget; }

public slots:
    void onShowPrinterWidget();
    void onShowFunctionSetWidget();
    void onShowSystemTray();
    void onHideSystemTray();
    void onSystemTrayShowText(QString printer, QStringList info);
    void onShowMessageBox(QMessageBox::Icon icon, QString title, QString text,
                          QMessageBox::StandardButtons buttons);

private slots:
    void onAbout();

private:
    void setupSystemTray();
    void setupStatusListener(int pollIntervalMs);
    void setupAboutDialog();
    void setupPrinterListener(ListenPrinterInfo::Options discovery);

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
};
