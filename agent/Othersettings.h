#pragma once

#include "NetworkDetect.h"
#include "TrayIcon.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QButtonGroup;

namespace Ui {
class Othersettings;
}

// The settings page "违规外联": while its switch is on, the agent warns the user whenever the
// computer can reach the public network.
class Othersettings : public QWidget {
    Q_OBJECT

public:
    // tray null: the platform's tray icon.
    explicit Othersettings(QWidget* parent = nullptr, std::unique_ptr<TrayIcon> tray = nullptr,
                           network_detect::Target target = network_detect::configuredTarget());
    ~Othersettings() override;

    bool loadIllegaLcon();
    void startNetworkDetect();

    TrayIcon* outreachTray() const { return outreachTrayIcon.get(); }
    network_detect* detector() const { return netDetect.get(); }

private slots:
    void setIllegaLcon(QAbstractButton* button);
    void update_network_state(int state);

private:
    void showSwitch(bool on);

    QButtonGroup* buttonGroup = nullptr;
    std::unique_ptr<network_detect> netDetect;
    std::unique_ptr<Ui::Othersettings> ui;
    bool outreachOff = false;
    std::unique_ptr<TrayIcon> outreachTrayIcon;
    network_detect::Target target_;
};
