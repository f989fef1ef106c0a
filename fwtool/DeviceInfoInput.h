#pragma once

#include "DeviceConfig.h"
#include "ToolMessages.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class DeviceInfoInput;
}

// "aabbccddeeff" as "aa:bb:cc:dd:ee:ff", letters as typed.
QString macWithColons(const QString& mac);

// The inputParam of "factorySetConfig": the identity code, the MAC, what the rules derived from the
// code, the package's configuration entry and the time (sent in UTC).
QString factorySetConfigRequest(const QString& uid, const QString& mac, const DeviceConfig& derived,
                                const QString& configFile, const QDateTime& now);

// The device identity form: the identity code and MAC address typed by the technician, the rules'
// derivation shown as it is typed, then the model's package uploaded, the identity written and the
// closing command run.
class DeviceInfoInput : public QWidget {
    Q_OBJECT

public:
    explicit DeviceInfoInput(QWidget* parent = nullptr);
    ~DeviceInfoInput() override;

public slots:
    void on_uidLineEdit_textChanged(const QString& text);
    void on_macLineEdit_textChanged(const QString& text);
    void on_executeCommandpushButton_clicked();
    void on_resetPushButton_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // 0 on success, else the rules' code (shown as a box, or in "labelUICError").
    int derive(bool withMessage, DeviceConfig& config);
    bool checkMac(const QString& text, bool withMessage);
    void showPackagePath(const QString& path);
    void setButtonsEnabled(bool enabled);
    void writeIdentity();
    void showVersionResult(const QString& packageVersion);
    // The write ended by the user's stop, with what is known of what the printer did.
    void tellWriteStopped(const QString& text);
    static void debugLine(const QString& text);

    std::unique_ptr<Ui::DeviceInfoInput> ui;
    QTimer clock_;
    ToolMessages messages_;
    QString series_;
    std::unique_ptr<GetDeviceConfig> rules_;
};
