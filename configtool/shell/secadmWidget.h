#pragma once

#include <QWidget>

#include <memory>

class AboutDialog;
class LogPrintForm;
class LogViewForm;
class PrintErrorLog;
class QMenu;
class QMenuBar;

namespace Ui {
class secadmWidget;
}

// The audit accounts' window: the printer's device identifier and a menu to the printer's logs.
class secadmWidget : public QWidget {
    Q_OBJECT

public:
    explicit secadmWidget(QWidget* parent = nullptr);
    ~secadmWidget() override;

    // The title for the session's connection mode, and the device identifier read anew.
    void refreshForMode();
    void loadDeviceId();

    // The printer log views its menu opens.
    LogViewForm* userLogView() const { return userLog.get(); }
    LogPrintForm* printLogView() const { return printLog.get(); }
    PrintErrorLog* faultLogView() const { return faultLog.get(); }

public slots:
    void onHideView();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onLogout();
    void onActLogout();
    void onAdminLog();
    void onPrintLog();
    void onAbout();
    void onPrintFaultLog();

private:
    void createAboutDialog();
    void applyTitle();

    Ui::secadmWidget* ui;
    QMenuBar* menuBar = nullptr;
    QMenu* logMenu = nullptr;
    AboutDialog* aboutDialog = nullptr;
    std::unique_ptr<LogViewForm> userLog;
    std::unique_ptr<LogPrintForm> printLog;
    std::unique_ptr<PrintErrorLog> faultLog;
};
