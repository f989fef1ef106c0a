#pragma once

#include "UsbPrinterLock.h"

#include <QDialog>
#include <QMutex>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class LoginContext;

class OpenServer;
class QIPLineEdit;

namespace Ui {
class LoginDialog;
}

// Where the administrator names the printer (a network address, or a USB printer found on this
// computer) and the account, and logs in.
class LoginDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kUsbScanIntervalMs = 3000;
    static constexpr int kMaxAddresses = 10;
    // The history file is read only up to this size: ten addresses with room for blanks.
    static constexpr qint64 kMaxHistoryBytes = 4096;

    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // The form's start state for the current session; before each showing.
    void reloadForm();
    void rememberPrinterAddress(const LoginContext& context);
    void addPrinterIP(const QString& ip);
    void loadPrinterIP();
    // Replaces the history file with the list; a failure goes to the log.
    void savePrinterIP();
    // 10000 for a dotted IPv4 address, -10000 otherwise.
    static int validateIp(const QString& text);
    // The address history file in the data folder.
    static QString printerIpFilePath();

signals:
    void usbDevicesUpdate();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onLoginbuttonClicked();
    void onUsbComboBoxIndexChanged(int index);
    void on_comboBox_printIP_CurrentTextChanged(QString text);
    void radioBtnSlotNet(bool checked);
    void radioBtnSlotUsb(bool checked);
    void onUsbDevicesUpdate();

private:
    bool login();
    void handleResult(int code);
    void onConnectionTested();
    void onConnectionFailed();
    void setControlsEnabled(bool enabled);
    void usbMonitorLoop();

    Ui::LoginDialog* ui;
    QIPLineEdit* addressEdit = nullptr;
    OpenServer* openServer = nullptr;
    std::thread usbMonitorThread;
    std::atomic<bool> stopMonitor{false};
    std::atomic<bool> scanUsb{false};
    // Wakes the monitor's sleep when the dialog goes.
    std::mutex sleepMutex;
    std::condition_variable sleepCondition;
    QMutex scanMutex;
    UsbPrinterLock usbPrinterLock;
    QString selectedUsbText;
    // The control that held the focus when an attempt disabled it.
    QPointer<QWidget> focusDuringAttempt;
};
