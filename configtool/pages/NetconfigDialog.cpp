/*
 * Reads the printer's addresses and its print port and SNMP options into a form, and writes the
 * edited values back. The readAddresses, readPort and readSnmp members hold what was read; while
 * one is empty, its fields are disabled and its value is not sent. loadNetworkConfig resets the
 * whole form, options included, so loadPrintPortConfig has to run after it. A save writes the
 * options first and the addresses second. If the address write fails, the options are put back
 * from the values read, which therefore stay untouched until then.
 */
#include "NetconfigDialog.h"

#include "ui_NetconfigDialog.h"

#include "AddressCheck.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "PageSupport.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "widgets/TabOrder.h"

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

// Builds the text recorded for both the read and the write of the addresses. The three values go
// into one arg() call, so a percent sign inside one of them is not taken for a placeholder.
QString addressText(const QString& address, const QString& mask, const QString& gateway) {
    return QCoreApplication::translate("NetconfigDialog", "地址: %1, 子网掩码: %2, 网关: %3")
        .arg(address, mask, gateway);
}

} // namespace

// The port and SNMP widgets are made in the initializer list, but the rows they go into exist only
// after setupUi, so both init calls must follow it.
NetconfigDialog::NetconfigDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::NetconfigDialog), portEdit(new QLineEdit(this)),
      snmpOnButton(new QRadioButton(tr("开"), this)), snmpOffButton(new QRadioButton(tr("关"), this)),
      portHintLabel(new QLabel(QStringLiteral("(1-65535)"), this)) {
    ui->setupUi(this);
    initPrintPortRow();
    initSnmpRow();
    // The port and SNMP rows, made before the form, follow the addresses as they read.
    qv::followInTabOrder(ui->widgetNetway, {portEdit, snmpOnButton, snmpOffButton, ui->pushButtonOk});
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
        // Empty text stays black, because the field is also cleared when the port is not read.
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
    // The layout belongs to snmpWidget, so both buttons become its children. Radio buttons with
    // the same parent exclude each other, which makes on and off a single choice.
    row->addWidget(snmpOnButton);
    row->addWidget(snmpOffButton);
    row->addStretch();
    // Both handlers write the same flag. Going from on to off sends false from the first button
    // and true from the second, and each sets snmpEnabled to false, so the order of the signals
    // does not matter.
    connect(snmpOnButton, &QRadioButton::toggled, this, [this](bool checked) { snmpEnabled = checked; });
    connect(snmpOffButton, &QRadioButton::toggled, this, [this](bool checked) { snmpEnabled = !checked; });
}

// Both version conditions must hold. The answer decides whether the option rows are shown and, at
// save time, whether options are sent at all.
bool NetconfigDialog::featureGateOpen() {
    return !pages::firmwareBelow("2.9.0") && pages::serverAtLeast("2.0.0");
}

// Only stores the flag. The rows follow at the next updateFeatureVisibility, which
// loadNetworkConfig runs through resetFields, so set it before loading.
void NetconfigDialog::setPrintModeKnown(bool known) {
    printModeKnown = known;
}

void NetconfigDialog::updateFeatureVisibility() {
    QWidget* const block[] = {ui->label_net_print, ui->label_print_port, ui->label_snmp,
                              snmpOnButton,        snmpOffButton,        portEdit,
                              portHintLabel};
    // printPortHidden keeps its earlier value on this path; the save asks the gate again before it
    // uses optionPairs.
    if (!featureGateOpen()) {
        for (QWidget* widget : block) {
            widget->hide();
        }
        return;
    }
    // The port is hidden only when the flags are known, a session exists and one of the two modes
    // is on. For example, a known open raw port hides it, while a missing session leaves it shown.
    const QSharedPointer<LoginContext> context = session();
    // Print-mode flags that could not be read hide nothing: the port then shows as not read.
    printPortHidden =
        printModeKnown && context && (context->isRawPortOpen() || context->isCompatibilityMode());
    for (QWidget* widget : std::initializer_list<QWidget*>{ui->printPortwidget, ui->label_print_port,
                                                           portEdit, portHintLabel}) {
        widget->setVisible(!printPortHidden);
    }
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui->label_net_print, ui->label_snmp, snmpOnButton, snmpOffButton}) {
        widget->show();
    }
}

void NetconfigDialog::forgetPrintPortValues() {
    readPort.reset();
    readSnmp.reset();
    portEdit->clear();
    pages::clearChoice(snmpOnButton, snmpOffButton);
    // Must come after the buttons are cleared: when the off button is unchecked, its handler gets
    // false and would leave snmpEnabled at true.
    snmpEnabled = false;
    showReadState();
}

void NetconfigDialog::showReadState() {
    portEdit->setEnabled(readPort.has_value());
    portEdit->setPlaceholderText(readPort ? QString() : pages::notReadText());
    ui->label_print_port->setText(pages::readCaption(tr("打印端口号："), readPort.has_value()));
    snmpOnButton->setEnabled(readSnmp.has_value());
    snmpOffButton->setEnabled(readSnmp.has_value());
    ui->label_snmp->setText(pages::readCaption(tr("SNMP协议："), readSnmp.has_value()));
}

// Puts the fields back to the held values, dropping any edits. Checking a button runs its toggled
// handler, so snmpEnabled follows without being set here.
void NetconfigDialog::showHeldOptions() {
    portEdit->setText(readPort.value_or(QString()));
    if (readSnmp) {
        (*readSnmp ? snmpOnButton : snmpOffButton)->setChecked(true);
    }
    showReadState();
}

void NetconfigDialog::showAddresses() {
    IpAddrEdit* const fields[] = {ui->widgetIP, ui->widgetMask, ui->widgetNetway};
    QLabel* const labels[] = {ui->label, ui->label_2, ui->label_3};
    const char* const captions[] = {QT_TR_NOOP("IP地址："), QT_TR_NOOP("子网掩码："),
                                    QT_TR_NOOP("网关地址：")};
    // The index ties the arrays to readAddresses, which is stored as address, mask, gateway;
    // changing one order means changing all. The captions are only marked for translation above
    // and are translated here by tr().
    for (int i = 0; i < 3; ++i) {
        fields[i]->setText(readAddresses ? readAddresses->at(i) : QString());
        fields[i]->setEnabled(readAddresses.has_value());
        labels[i]->setText(pages::readCaption(tr(captions[i]), readAddresses.has_value()));
    }
}

void NetconfigDialog::resetFields() {
    updateFeatureVisibility();
    readAddresses.reset();
    showAddresses();
    forgetPrintPortValues();
}

// The form is reset before anything can fail, so after an early return or an error the addresses
// stay blank, disabled and refused by the save.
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
            // A missing key gives an empty string but still counts as read: without "gateway" in
            // the reply, that field is enabled and blank.
            const QString address = object.value(QLatin1String("ip")).toString();
            const QString mask = object.value(QLatin1String("mask")).toString();
            const QString gateway = object.value(QLatin1String("gateway")).toString();
            if (SetwrightApp* app = SetwrightApp::instance()) {
                app->recordOperation("getNetworkConfig", code, addressText(address, mask, gateway));
            }
            // Shown as the printer holds them; the check before a save refuses what is no address.
            readAddresses = QStringList{address, mask, gateway};
            showAddresses();
        }
        emitApp(&SetwrightApp::restartIdleLock);
        return;
    }
    pages::reportFailure(this, tr("网络配置"), code);
}

// Relies on printPortHidden and printModeKnown as set before the call. Each option is taken on its
// own, so a reply with only the SNMP key enables SNMP and leaves the port disabled.
void NetconfigDialog::loadPrintPortConfig() {
    forgetPrintPortValues();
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
        // A key the reply lacks stays not read: no default takes its place.
        const QJsonValue port = object.value(QLatin1String("PortCtl/printPort"));
        // With the print mode unknown the port row is visible, yet its value is not taken, so it
        // stays disabled and is never sent.
        if (!printPortHidden && printModeKnown && pages::answered(port)) {
            readPort = pages::scalarText(port);
            portEdit->setText(*readPort);
        }
        const QJsonValue snmp = object.value(QLatin1String("Snmp/snmpV1V2"));
        if (pages::answered(snmp)) {
            readSnmp = pages::truthValue(snmp);
            (*readSnmp ? snmpOnButton : snmpOffButton)->setChecked(true);
        }
        showReadState();
        emitApp(&SetwrightApp::restartIdleLock);
        return;
    }
    pages::reportFailure(this, title, code);
}

// Qt connects this slot by its name in setupUi, so it must match the button's object name. All
// checks and the confirmation come before the first write.
void NetconfigDialog::on_pushButtonOk_clicked() {
    if (pages::protocol2() && !readAddresses) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"),
                             tr("未能读取打印机的网络设置，无法保存；再次进入此页时将重新读取。"), tr("OK"));
        return;
    }
    QString message;
    if (checkIpConfig(ui->widgetIP->text(), ui->widgetMask->text(), ui->widgetNetway->text(), message) != 0) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"), message, tr("OK"));
        return;
    }
    // A port that was not read is not sent, so it is not asked for either.
    const bool portOffered = !portEdit->isHidden() && readPort.has_value();
    // isHidden reports the field's own hidden state, so a port hidden by the version gate or the
    // print mode is not checked.
    if (portOffered && portEdit->text().isEmpty()) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"), tr("打印机端口为空！"), tr("OK"));
        return;
    }
    // The printer's own value passes no validator: it goes back only in the port form.
    if (portOffered && !isPortText(portEdit->text())) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("网络配置"),
                             tr("打印机端口无效(1-65535):") + portEdit->text(), tr("OK"));
        return;
    }
    if (!pages::ask(tr("确认网络配置？"), tr("是否进行网络配置?"), tr("是"), tr("否"))) {
        return;
    }
    const OptionPairs pairs = featureGateOpen() ? optionPairs() : OptionPairs();
    int code = kNotSent;
    {
        // One action spans both writes and ends with this block, before undoOptions opens its own.
        // If the options fail, savePrintPortConfig has already told the user, and the addresses
        // are not sent.
        qv::PrinterAction write;
        if (!pairs.empty() && savePrintPortConfig(pairs) != 0) {
            return;
        }
        code = saveNetworkConfig();
    }
    // Reached without protocol 2, where nothing went to the printer and there is no result to
    // show.
    if (code == kNotSent) {
        return;
    }
    const QString title = tr("网络配置");
    if (code == 0) {
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(0));
        // The printer takes its new address: this session ends.
        emitApp(&SetwrightApp::endLogin);
        return;
    }
    QString text = code == -1
                       ? connectionErrorText() + QLatin1Char('\n') +
                             tr("网络设置未收到打印机的应答，无法确定是否已生效（打印机可能仍会应用）。")
                       : tr("网络设置未生效：") + qv::GlobalError::rpcResultString(code);
    // Refused, the printer keeps the addresses it had; without an answer they are not known.
    if (code == -1) {
        readAddresses.reset();
    }
    // Discards the user's edits. After a refusal the old addresses return; after a lost answer the
    // fields go blank and disabled, and another click stops at the first check.
    showAddresses();
    // The options written first must not stay changed while the network settings did not follow.
    const QString undone = undoOptions(pairs);
    if (!undone.isEmpty()) {
        text += QLatin1Char('\n') + undone;
    }
    // Ending the login has to wait until here, because the undo above still uses the session and
    // its token.
    emitApp(code == 10007 ? &SetwrightApp::endLogin : &SetwrightApp::restartIdleLock);
    qv::showShellMessage(this, QMessageBox::Critical, title, text);
}

// Only options that were read are included, so undoPairs has an earlier value for each. The port
// stays a string, as it was stored on reading.
NetconfigDialog::OptionPairs NetconfigDialog::optionPairs() const {
    OptionPairs pairs;
    if (readSnmp) {
        pairs.emplace_back(QStringLiteral("Snmp/snmpV1V2"), snmpEnabled);
    }
    if (!printPortHidden && readPort) {
        pairs.emplace_back(QStringLiteral("PortCtl/printPort"), portEdit->text());
    }
    return pairs;
}

// Keeps only what the write changed. With SNMP read as on and port "9100", writing on and "9200"
// gives a single undo pair, port "9100". Both sides must have the same JSON type, since the string
// "9100" and the number 9100 compare as different.
NetconfigDialog::OptionPairs NetconfigDialog::undoPairs(const OptionPairs& pairs) const {
    OptionPairs undo;
    for (const auto& pair : pairs) {
        const QJsonValue before = pair.first == QLatin1String("Snmp/snmpV1V2")
                                      ? QJsonValue(readSnmp.value_or(false))
                                      : QJsonValue(readPort.value_or(QString()));
        if (before != pair.second) {
            undo.emplace_back(pair.first, before);
        }
    }
    return undo;
}

// Any key other than the SNMP one is named as the print port, so a third option would need its own
// case here, in undoPairs and in undoOptions.
QString NetconfigDialog::settingNames(const OptionPairs& pairs) const {
    QStringList names;
    for (const auto& pair : pairs) {
        names.append(pair.first == QLatin1String("Snmp/snmpV1V2") ? tr("SNMP协议") : tr("打印端口号"));
    }
    return names.join(QStringLiteral("、"));
}

// Returns a sentence for the caller's message, or an empty string when the write changed nothing.
// The held values are then brought in line with the outcome: kept, forgotten or replaced.
QString NetconfigDialog::undoOptions(const OptionPairs& written) {
    const OptionPairs undo = undoPairs(written);
    if (undo.empty()) {
        return QString();
    }
    int code = 0;
    {
        // An action of its own: the network write's lost answer must not keep the undo from going out.
        qv::PrinterAction action;
        SystemFacade facade(session());
        code = facade.setOption(token(), undo);
    }
    const QString names = settingNames(undo);
    if (code == 0) {
        // What was written is gone: a second save must not send it again.
        showHeldOptions();
        return tr("%1已恢复为原来的设置。").arg(names);
    }
    if (code == -1) {
        // Not known what the printer holds: read again when the page opens next.
        forgetPrintPortValues();
        return tr("%1已更改；恢复原设置时未收到打印机的应答，无法确定是否已恢复。").arg(names);
    }
    // The printer holds the new values.
    for (const auto& pair : written) {
        // Takes the written values as the new held ones, so a later undo goes back to them: after
        // a failed undo of "9100" to "9200", readPort is "9200".
        if (pair.first == QLatin1String("Snmp/snmpV1V2")) {
            readSnmp = pair.second.toBool();
        } else {
            readPort = pair.second.toString();
        }
    }
    showHeldOptions();
    return tr("%1的更改已生效，未能恢复原设置：%2").arg(names, qv::GlobalError::rpcResultString(code));
}

// Returns 0 only when the printer took the options; otherwise the failure is reported here and the
// caller just stops.
int NetconfigDialog::savePrintPortConfig(const OptionPairs& pairs) {
    int code = 0;
    {
        SystemFacade facade(session());
        emitApp(&SetwrightApp::stopLogout);
        code = facade.setOption(token(), pairs);
    }
    if (code == 0) {
        emitApp(&SetwrightApp::restartIdleLock);
        return code;
    }
    if (code == -1) {
        // The printer may have taken them or not: they are read again when the page opens next.
        forgetPrintPortValues();
    } else {
        // Refused: the printer holds what was read.
        showHeldOptions();
    }
    // The network settings were not sent: the printer keeps those it had.
    showAddresses();
    pages::reportWriteFailure(this, tr("设置打印端口"), code);
    return code;
}

// Returns kNotSent when no call was made, which the caller keeps apart from -1, a call without an
// answer. The outcome is recorded whether or not the write succeeded, and messages are left to the
// caller.
int NetconfigDialog::saveNetworkConfig() {
    const QString address = ui->widgetIP->text();
    const QString mask = ui->widgetMask->text();
    const QString gateway = ui->widgetNetway->text();
    if (!pages::protocol2()) {
        return kNotSent;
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
    return code;
}
