#include "Othersettings.h"

#include "ui_Othersettings.h"

#include "GlobalError.h"
#include "PageSupport.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"

#include <QJsonObject>
#include <QMouseEvent>

using pages::emitApp;
using pages::session;
using pages::token;

Othersettings::Othersettings(QWidget* parent) : QWidget(parent), ui(new Ui::Othersettings) {
    ui->setupUi(this);
    ui->pushButton_outlink->switchStyle = 1;
    ui->widgetMemoryCheck->switchStyle = 1;
    // The switch reports presses of every button; only the left one changes a setting.
    ui->pushButton_outlink->installEventFilter(this);
    ui->widgetMemoryCheck->installEventFilter(this);
    connect(ui->pushButton_outlink, &CSwitchWidget::StateChanged, this,
            &Othersettings::slot_outlinkStateChanged);
    connect(ui->widgetMemoryCheck, &CSwitchWidget::StateChanged, this, &Othersettings::slot_memCheckChanged);
}

Othersettings::~Othersettings() = default;

bool Othersettings::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        lastPressed = watched;
        lastPressLeft = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    }
    return QWidget::eventFilter(watched, event);
}

bool Othersettings::leftPress(QObject* widget) const {
    return lastPressed == widget && lastPressLeft;
}

void Othersettings::resetForLogin() {
    for (CSwitchWidget* widget : {ui->pushButton_outlink, ui->widgetMemoryCheck}) {
        widget->setSwitchEnabled(true);
    }
    ui->label->setEnabled(true);
    ui->label_memoryCheck->setEnabled(true);
    showSwitch(ui->pushButton_outlink, outlinkOn, false);
    showSwitch(ui->widgetMemoryCheck, memCheckOn, false);
}

void Othersettings::showSwitch(CSwitchWidget* widget, bool& shown, bool on) {
    shown = on;
    widget->setChecked(on);
}

QVariant Othersettings::getOptionValue(const QString& key) {
    SystemFacade facade(session());
    std::string options;
    if (facade.getOption(token(), {key}, options) != 0) {
        return false;
    }
    // A reply that is no JSON reads as off.
    return pages::jsonObject(QByteArray::fromStdString(options)).value(key).toString() ==
           QLatin1String("true");
}

int Othersettings::setOptionValue(const QString& key, const QString& value) {
    SystemFacade facade(session());
    return facade.setOption(token(), {{key, value}});
}

void Othersettings::loadSwitch(const char* option, const char* support, CSwitchWidget* widget, QLabel* label,
                               bool& shown) {
    showSwitch(widget, shown, getOptionValue(QLatin1String(option)).toBool());
    DeviceFacade device(session());
    bool supported = false;
    device.getDeviceSettingFlag(token(), QLatin1String(support), supported);
    if (!supported) {
        widget->setSwitchEnabled(false);
        label->setEnabled(false);
    }
}

void Othersettings::loadOutlinkState() {
    loadSwitch("illegalityExternalConnect", "illegalityExternalConnectSupport", ui->pushButton_outlink,
               ui->label, outlinkOn);
}

void Othersettings::loadMemCheckState() {
    loadSwitch("enableMemCheck", "memCheckSupport", ui->widgetMemoryCheck, ui->label_memoryCheck, memCheckOn);
}

void Othersettings::slot_outlinkStateChanged(bool on) {
    if (!leftPress(ui->pushButton_outlink)) {
        return;
    }
    const int code = setOptionValue(QStringLiteral("illegalityExternalConnect"),
                                    on ? QStringLiteral("true") : QStringLiteral("false"));
    const QString title = tr("设置");
    if (code == 0) {
        outlinkOn = on;
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(0));
        return;
    }
    // The printer kept its value: so does the switch.
    showSwitch(ui->pushButton_outlink, outlinkOn, !on);
    qv::showShellMessage(this, QMessageBox::Critical, title,
                         code < 0 ? tr("违规外联设置失败") : qv::GlobalError::rpcResultString(code));
}

void Othersettings::slot_memCheckChanged(bool on) {
    if (!leftPress(ui->widgetMemoryCheck)) {
        return;
    }
    if (!pages::ask(tr("确认设置内存检查？"), tr("是否设置内存检查,设置后配置管理工具将重启?"), tr("是"),
                    tr("否"))) {
        showSwitch(ui->widgetMemoryCheck, memCheckOn, !on);
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    const int code = setOptionValue(QStringLiteral("enableMemCheck"),
                                    on ? QStringLiteral("true") : QStringLiteral("false"));
    const QString title = tr("设置");
    if (code == 0) {
        memCheckOn = on;
        emitApp(&SetwrightApp::logout);
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(0));
        return;
    }
    showSwitch(ui->widgetMemoryCheck, memCheckOn, !on);
    qv::showShellMessage(this, QMessageBox::Critical, title,
                         code < 0 ? tr("内存检查设置失败") : qv::GlobalError::rpcResultString(code));
}
