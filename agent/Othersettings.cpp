#include "Othersettings.h"

#include "AgentSettingsStore.h"
#include "PrinterContextManager.h"
#include "ui_Othersettings.h"

#include <QButtonGroup>
#include <QDebug>

Othersettings::Othersettings(QWidget* parent, std::unique_ptr<TrayIcon> tray, network_detect::Target target)
    : QWidget(parent), ui(std::make_unique<Ui::Othersettings>()),
      outreachTrayIcon(tray ? std::move(tray) : TrayIcon::createSystemTray()), target_(std::move(target)) {
    ui->setupUi(this);
    buttonGroup = new QButtonGroup(this);
    buttonGroup->setExclusive(true);
    buttonGroup->addButton(ui->radioButton_Outreachopen);
    buttonGroup->addButton(ui->radioButton_Outreachclose);
    connect(buttonGroup, SIGNAL(buttonClicked(QAbstractButton*)), this,
            SLOT(setIllegaLcon(QAbstractButton*)));
}

// The probe thread is stopped and joined with the page.
Othersettings::~Othersettings() = default;

void Othersettings::showSwitch(bool on) {
    ui->radioButton_Outreachopen->setChecked(on);
    ui->radioButton_Outreachclose->setChecked(!on);
    outreachOff = !on;
}

bool Othersettings::loadIllegaLcon() {
    const bool on = PrinterContextManager::getInstance()->getSettings()->getIllegaLcon();
    showSwitch(on);
    return on;
}

void Othersettings::startNetworkDetect() {
    if (netDetect) {
        return;
    }
    netDetect = std::make_unique<network_detect>(target_);
    connect(netDetect.get(), SIGNAL(send_network_connect_state(int)), this, SLOT(update_network_state(int)));
    netDetect->start_detect();
}

void Othersettings::setIllegaLcon(QAbstractButton* button) {
    if (!button->isChecked()) {
        return;
    }
    const bool wasOff = outreachOff;
    bool on = false;
    if (button->text() == tr("开")) {
        qDebug() << "Illegal outreach open";
        on = true;
    } else if (button->text() == tr("关")) {
        qDebug() << "Illegal outreach close";
    } else {
        return;
    }
    // Until it is stored the choice is not in force: the warnings the probe reports while the write
    // waits for the database go by the stored one.
    if (!saveAgentSetting(QStringLiteral("illegaLcon"), on ? QStringLiteral("true") : QStringLiteral("false"),
                          QStringLiteral("feature"))) {
        // Not stored: the switch goes back to what is in force before the user is told.
        showSwitch(!wasOff);
        tellAgentSettingNotSaved(this);
        return;
    }
    outreachOff = !on;
}

void Othersettings::update_network_state(int state) {
    if (state != 1) {
        return;
    }
    if (outreachOff) {
        outreachTrayIcon->setVisible(false);
        return;
    }
    outreachTrayIcon->setVisible(true);
    outreachTrayIcon->showMessage(tr("违规外联"), tr("打印机违规外联,请断网!"), QSystemTrayIcon::Critical,
                                  3000);
    qDebug() << (PrinterContextManager::getInstance()->getSettings()->getIllegaLcon()
                     ? "Network connected 1"
                     : "Network connected 2");
}
