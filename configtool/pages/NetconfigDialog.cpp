#include "NetconfigDialog.h"

#include "ui_NetconfigDialog.h"

#include "AddressCheck.h"
#include "ConnectionErrorText.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "PageSupport.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

using pages::emitApp;
using pages::session;
using pages::token;

namespace {

QString addressText(const QString& address, const QString& mask, const QString& gateway) {
    return QCoreApplication::translate("NetconfigDialog", "地址: %1, 子网掩码: %2, 网关: %3")
        .arg(address, mask, gateway);
}

} // namespace

NetconfigDialog::NetconfigDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::NetconfigDialog), portEdit(new QLineEdit(this)),
      snmpOnButton(new QRadioButton(tr("开"), this)), snmpOffButton(new QRadioButton(tr("关"), this)),
      portHintLabel(new QLabel(QStringLiteral("(1-65535)"), this)) {
    ui->setupUi(this);
    initPrintPortRow();
    initSnmpRow();
    updateFeatureVisibility();
}

NetconfigDialog::~NetconfigDialog() = default;

void NetconfigDialog::initPrintPortRow() {
    auto* outer = new QVBoxLayout(ui->printPortwidget);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(7);
    outer->addLayout(row);
    portEdit->setFixedSize(100, 30);
    portHintLabel->setMinimumWidth(100);
    portHintLabel->setFixedHeight(30);
    row->addWidget(portEdit);
    row->addWidget(portHintLabel);
    portEdit->setValidator(new PortValidator(portEdit));
    // A port the printer holds outside the form shows red until it is one.
    connect(portEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        QPalette palette = portEdit->palette();
        palette.setColor(QPalette::Text, text.isEmpty() || isPortText(text) ? Qt::black : Qt::red);
        portEdit->setPalette(palette);
    });
}

void NetconfigDialog::initSnmpRow() {
    auto* outer = new QVBoxLayout(ui->snmpWidget);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    outer->addLayout(row);
    snmpOnButton->setFixedSize(50, 30);
    snmpOffButton->setFixedSize(50, 30);
    row->addWidget(snmpOnButton);
    row->addWidget(snmpOffButton);
    row->addStretch();
    connect(snmpOnButton, &QRadioButton::toggled, this, [this](bool checked) { snmpEnabled = checked; });
    connect(snmpOffButton, &QRadioButton::toggled, this, [this](bool checked) { snmpEnabled = !checked; });
}

bool NetconfigDialog::featureGateOpen() {
    return !pages::firmwareBelow("2.9.0") && pages::serverAtLeast("2.0.0");
}

void NetconfigDialog::updateFeatureVisibility() {
    QWidget* const block[] = {ui->label_net_print, ui->label_print_port, ui->label_snmp,
                              snmpOnButton,        snmpOffButton,        portEdit,
                              portHintLabel};
    if (!featureGateOpen()) {
        for (QWidget* widget : block) {
            widget->hide();
        }
        return;
    }
    const QSharedPointer<LoginContext> context = session();
    printPortHidden = context && (context->isRawPortOpen() || context->isCompatibilityMode());
    for (QWidget* widget : std::initializer_list<QWidget*>{ui->printPortwidget, ui->label_print_port,
                                                           portEdit, portHintLabel}) {
        widget->setVisible(!printPortHidden);
    }
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui->label_net_print, ui->label_snmp, snmpOnButton, snmpOffButton}) {
        widget->show();
    }
}

void NetconfigDialog::resetFields() {
    updateFeatureVisibility();
    portEdit->clear();
    ui->widgetIP->setText(QString());
    ui->widgetMask->setText(QString());
    ui->widgetNetway->setText(QString());
    snmpOnButton->setChecked(false);
    snmpOffButton->setChecked(true);
}

void NetconfigDialog::loadNetworkConfig() {
    resetFields();
    if (!pages::protocol2()) {
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    std::string settings;
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.getNetworkConfig(token(), settings);
    }
    if (code < 0) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取网络配置"), connectionErrorText());
        return;
    }
    if (code == 0) {
        bool ok = false;
        const QJsonObject object = pages::jsonObject(QByteArray::fromStdString(settings), &ok);
        if (ok) {
            const QString address = object.value(QLatin1String("ip")).toString();
            const QString mask = object.value(QLatin1String("mask")).toString();
            const QString gateway = object.value(QLatin1String("gateway")).toString();
            if (SetwrightApp* app = SetwrightApp::instance()) {
                app->recordOperation("getNetworkConfig", code, addressText(address, mask, gateway));
            }
            // Shown as the printer holds them; the check before a save refuses what is no address.
            ui->widgetIP->setText(address);
            ui->widgetMask->setText(mask);
            ui->widgetNetway->setText(gateway);
        }
        emitApp(&SetwrightApp::startLogout);
        return;
    }
    pages::reportFailure(this, tr("网络配置"), code);
}

void NetconfigDialog::loadPrintPortConfig() {
    if (!pages::protocol2()) {
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    std::string options;
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.getOption(
            token(), {QStringLiteral("PortCtl/printPort"), QStringLiteral("Snmp/snmpV1V2")}, options);
    }
    const QString title = tr("获取打印端口");
    if (code < 0) {
        qv::showShellMessage(this, QMessageBox::Critical, title, connectionErrorText());
        return;
    }
    if (code == 0) {
        bool ok = false;
        const QJsonObject object = pages::jsonObject(QByteArray::fromStdString(options), &ok);
        if (ok) {
            if (!printPortHidden) {
                portEdit->setText(pages::scalarText(object.value(QLatin1String("PortCtl/printPort"))));
            }
            const bool on = pages::truthValue(object.value(QLatin1String("Snmp/snmpV1V2")));
            (on ? snmpOnButton : snmpOffButton)->setChecked(true);
        }
        emitApp(&SetwrightApp::startLogout);
        return;
    }
    pages::reportFailure(this, title, code);
}

void NetconfigDialog::on_pushButtonOk_clicked() {
    QString message;
    if (checkIpConfig(ui->widgetIP->text(), ui->widgetMask->text(), ui->widgetNetway->text(), message) != 0) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"), message, tr("OK"));
        return;
    }
    if (!portEdit->isHidden() && portEdit->text().isEmpty()) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"), tr("打印机端口为空！"), tr("OK"));
        return;
    }
    // The printer's own value passes no validator: it goes back only in the port form.
    if (!portEdit->isHidden() && !isPortText(portEdit->text())) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"),
                             tr("打印机端口无效(1-65535):") + portEdit->text(), tr("OK"));
        return;
    }
    if (!pages::ask(tr("确认网络配置？"), tr("是否进行网络配置?"), tr("是"), tr("否"))) {
        return;
    }
    if (featureGateOpen() && savePrintPortConfig() != 0) {
        return;
    }
    saveNetworkConfig();
}

int NetconfigDialog::savePrintPortConfig() {
    int code = 0;
    {
        SystemFacade facade(session());
        emitApp(&SetwrightApp::stopLogout);
        std::vector<std::pair<QString, QJsonValue>> pairs{{QStringLiteral("Snmp/snmpV1V2"), snmpEnabled}};
        if (!printPortHidden) {
            pairs.emplace_back(QStringLiteral("PortCtl/printPort"), portEdit->text());
        }
        code = facade.setOption(token(), pairs);
    }
    if (code == 0) {
        emitApp(&SetwrightApp::startLogout);
        return code;
    }
    pages::reportFailure(this, tr("设置打印端口"), code);
    return code;
}

void NetconfigDialog::saveNetworkConfig() {
    const QString address = ui->widgetIP->text();
    const QString mask = ui->widgetMask->text();
    const QString gateway = ui->widgetNetway->text();
    if (!pages::protocol2()) {
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.setNetworkConfig(token(), address, mask, gateway);
    }
    qDebug() << "set net config resultCode" << code;
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->recordOperation("setNetworkConfig", code, addressText(address, mask, gateway));
    }
    const QString title = tr("网络配置");
    if (code == 0) {
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(0));
        // The printer takes its new address: this session ends.
        emitApp(&SetwrightApp::logout);
        return;
    }
    pages::reportFailure(this, title, code);
}
