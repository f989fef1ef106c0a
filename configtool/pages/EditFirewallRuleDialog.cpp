/*
 * Shows one firewall rule as a form and builds a rule back from it. The action and protocol combo
 * boxes decide which port choices are open, the radio groups decide which fields can be edited,
 * and both work through slots that also run when code sets a widget. For a change, the caller
 * hands in the rule with setRule(), and in both modes the list and the RAW rule's id before
 * exec(). On confirmation validate() checks name, RAW limits and refused ports, then the click
 * handler checks the remaining fields while it fills a new rule. That rule replaces editRule just
 * before accept(), so a refused or cancelled form leaves editRule as it was.
 */
#include "EditFirewallRuleDialog.h"

#include "ui_EditFirewallRuleDialog.h"

#include "AddressCheck.h"
#include "LoginContext.h"
#include "PageSupport.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "ShellMessage.h"
#include "Utils.h"

#include <QButtonGroup>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Kept as text because validate() compares them with what the port fields hold. 9100 and 9101, the
// two local ports a RAW rule may use, must stay out of this list or no RAW rule could pass.
const char* const kRefusedPorts[] = {"9202", "9201", "21",   "22",   "445",
                                     "5353", "161",  "9096", "9090", "9091"};

// The ids are the mode values of FirewallRule: 1 for any, 2 for a given value. The click handler
// stores checkedId() as the mode, so renumbering here would change what the rules mean. The owner
// deletes the group.
QButtonGroup* makeGroup(QObject* owner, QAbstractButton* any, QAbstractButton* given) {
    auto* group = new QButtonGroup(owner);
    group->addButton(any, 1);
    group->addButton(given, 2);
    return group;
}

} // namespace

EditFirewallRuleDialog::EditFirewallRuleDialog(int addMode, QWidget* parent)
    : QDialog(parent), ui(new Ui::editFirewallRuleDialog), addMode(addMode) {
    ui->setupUi(this);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setFixedSize(663, 371);

    // The user cannot pick a given local address, but setRule() can still check this button for a
    // rule that has one, since a disabled button can be checked from code.
    ui->radioButtonLocalIP->setEnabled(false);
    localGroupIP = makeGroup(this, ui->radioButtonLocalMarlowen, ui->radioButtonLocalIP);
    localGroupPort = makeGroup(this, ui->radioButtonLocalAnyPort, ui->radioButtonLoacalPort);
    remoteGroupIP = makeGroup(this, ui->radioButtonRemoteAddr, ui->radioButtonRemoteIP);
    remoteGroupPort = makeGroup(this, ui->radioButtonRemoteAnyPort, ui->radioButtonRemotePort);
    // Connected before the defaults are checked below, so that a button they switch on runs its
    // slot and sets the state of its fields.
    connect(localGroupIP, &QButtonGroup::idToggled, this, &EditFirewallRuleDialog::onLocalGroupIPClicked);
    connect(localGroupPort, &QButtonGroup::idToggled, this, &EditFirewallRuleDialog::onLocalGroupPortClicked);
    connect(remoteGroupIP, &QButtonGroup::idToggled, this, &EditFirewallRuleDialog::onRemoteGroupIPClicked);
    connect(remoteGroupPort, &QButtonGroup::idToggled, this,
            &EditFirewallRuleDialog::onRemoteGroupPortClicked);

    // One validator serves the three port fields and belongs to the dialog. It limits typing only,
    // which is why the click handler tests the texts again.
    auto* ports = new PortValidator(this);
    ui->lineEditLocalPort_0->setValidator(ports);
    ui->lineEditLocalPort_1->setValidator(ports);
    ui->lineEditRemotePort->setValidator(ports);

    // A new rule starts with any address and any port on both sides. When changing a rule these
    // choices are left to setRule(), which the caller runs after construction.
    if (addMode == 1) {
        ui->radioButtonLocalMarlowen->setChecked(true);
        ui->radioButtonLocalAnyPort->setChecked(true);
        ui->radioButtonRemoteAddr->setChecked(true);
        ui->radioButtonRemoteAnyPort->setChecked(true);
    } else {
        setWindowTitle(tr("修改防火墙规则"));
    }
    // Closing a dialog in this way rejects it, so a logout ends exec() without the page taking a
    // rule.
    if (SetwrightApp* app = SetwrightApp::instance()) {
        connect(app, &SetwrightApp::logout, this, &QDialog::close);
    }
    // Set after the defaults, as the port slots could change it. The action and protocol slots
    // open the local port choice again for inbound rules.
    ui->lineEditRemotePort->setEnabled(false);
    ui->radioButtonLoacalPort->setEnabled(false);
    // Comes last because choosing RAW may run the protocol slot, which works on the buttons and
    // groups set up above. The constructor waits here for the printer's answer.
    checkServerVersionToSetProtocol();
}

// Defined here, where the generated form class is complete, as the unique_ptr needs it for
// deletion.
EditFirewallRuleDialog::~EditFirewallRuleDialog() = default;

// FirewallConfigWidget uses the same bound for its local port column and for the upload. The three
// must change together, or a port entered here would be neither shown nor sent.
bool EditFirewallRuleDialog::serverHasSecondPort() const {
    return pages::serverAtLeast("2.4.0");
}

// The argument is only a wish: an older server or the RAW protocol keeps the field shut whatever
// is passed. The field names run crosswise to the rule: lineEditLocalPort_0 holds localPort1 and
// lineEditLocalPort_1 holds localPort.
void EditFirewallRuleDialog::setLocalPort0Enabled(bool enable) {
    const bool usable = serverHasSecondPort() && ui->comboBoxProtocol->currentText() != QLatin1String("RAW");
    ui->lineEditLocalPort_0->setEnabled(usable && enable);
}

// A switch within the group reports twice, once for the button going off and once for the one
// going on. Only the second carries the new mode; acting on both would let their order decide the
// result.
void EditFirewallRuleDialog::onLocalGroupIPClicked(int id, bool status) {
    if (!status) {
        return;
    }
    ui->widgetEditLocalIP->setEditEnabled(id == 2);
    ui->spinBoxLocalMask->setEnabled(id == 2);
}

void EditFirewallRuleDialog::onRemoteGroupIPClicked(int id, bool status) {
    if (!status) {
        return;
    }
    ui->widgetRemoteIP->setEditEnabled(id == 2);
    ui->spinBoxRemoteMask->setEnabled(id == 2);
}

void EditFirewallRuleDialog::onRemoteGroupPortClicked(int id, bool status) {
    if (status) {
        ui->lineEditRemotePort->setEnabled(id == 2);
    }
}

// The first port field goes through setLocalPort0Enabled() because it also depends on server and
// protocol, while the second follows the choice alone.
void EditFirewallRuleDialog::onLocalGroupPortClicked(int id, bool status) {
    if (!status) {
        return;
    }
    setLocalPort0Enabled(id == 2);
    ui->lineEditLocalPort_1->setEnabled(id == 2);
    ui->localPort1Label->setEnabled(id == 2);
}

// The index is the rule's direction, 1 inbound and 0 outbound, and is stored unchanged. An inbound
// rule may name a local port but no remote one, an outbound rule the reverse, so each branch moves
// the barred side to any port.
void EditFirewallRuleDialog::on_comboBoxAction_currentIndexChanged(int index) {
    const QString protocol = ui->comboBoxProtocol->currentText();
    if (index == 1) {
        if (protocol == QLatin1String("TCP")) {
            // Preselected because the click handler refuses an inbound TCP rule without a given
            // local port. UDP has no such demand and starts with any port.
            ui->radioButtonLoacalPort->setChecked(true);
            ui->radioButtonLoacalPort->setEnabled(true);
            ui->radioButtonRemotePort->setEnabled(false);
            ui->radioButtonRemoteAnyPort->setChecked(true);
        } else if (protocol == QLatin1String("UDP")) {
            ui->radioButtonLoacalPort->setEnabled(true);
            ui->radioButtonLocalAnyPort->setChecked(true);
            ui->radioButtonRemotePort->setEnabled(false);
            ui->radioButtonRemoteAnyPort->setChecked(true);
        } else if (protocol == QLatin1String("RAW")) {
            ui->lineEditRemotePort->clear();
            ui->radioButtonRemoteAnyPort->setChecked(true);
            ui->radioButtonRemotePort->setEnabled(false);
            ui->radioButtonLoacalPort->setEnabled(true);
        }
    } else if (index == 0) {
        ui->lineEditLocalPort_0->clear();
        ui->lineEditLocalPort_1->clear();
        ui->radioButtonLocalAnyPort->setChecked(true);
        ui->radioButtonLoacalPort->setEnabled(false);
        ui->radioButtonRemotePort->setEnabled(true);
    }
}

// RAW rules are inbound with a given local port, so RAW locks the action box at 1; another
// protocol unlocks it. The branches depend on the direction held before the change.
void EditFirewallRuleDialog::on_comboBoxProtocol_currentIndexChanged(const QString& protocol) {
    const bool raw = protocol == QLatin1String("RAW");
    if (ui->comboBoxAction->currentIndex() == 1) {
        if (raw) {
            ui->radioButtonRemotePort->setEnabled(false);
            ui->radioButtonRemoteAnyPort->setChecked(true);
            ui->comboBoxAction->setCurrentIndex(1);
            ui->comboBoxAction->setEnabled(false);
            setLocalPort0Enabled(false);
        } else {
            ui->radioButtonLoacalPort->setChecked(true);
            ui->radioButtonLoacalPort->setEnabled(true);
            ui->comboBoxAction->setEnabled(true);
            ui->radioButtonRemoteAnyPort->setChecked(true);
            ui->radioButtonRemotePort->setEnabled(false);
            // Needed when the given-port button was checked already, as after a switch from RAW to
            // TCP: no toggle is reported then, and the field would stay shut.
            setLocalPort0Enabled(true);
        }
    } else {
        if (raw) {
            // Moving from outbound to inbound runs the action slot at once. It sees RAW as the
            // protocol, sets the remote side to any port and opens the local port button that is
            // checked below.
            ui->comboBoxAction->setCurrentIndex(1);
            ui->comboBoxAction->setEnabled(false);
            ui->radioButtonLoacalPort->setChecked(true);
            setLocalPort0Enabled(false);
        } else {
            ui->comboBoxAction->setEnabled(true);
            ui->radioButtonRemotePort->setEnabled(true);
            ui->radioButtonLocalAnyPort->setChecked(true);
        }
    }
}

// The whole rule is kept, not just the shown parts: its id lets validate() tell this rule from the
// list's RAW rule, and the confirmed rule takes the same id over.
void EditFirewallRuleDialog::setRule(const FirewallRule& rule) {
    editRule = rule;
    // The modes are tested one by one, so a value other than 1 or 2 checks neither button of the
    // pair.
    if (rule.localIpMode() == 1) {
        ui->radioButtonLocalMarlowen->setChecked(true);
    } else if (rule.localIpMode() == 2) {
        ui->radioButtonLocalIP->setChecked(true);
        ui->widgetEditLocalIP->setText(rule.localIp());
        // A mask that is not a number becomes 0 through toInt(), and the spin box then holds it to
        // its own range.
        ui->spinBoxLocalMask->setValue(rule.localMask().toInt());
    }
    if (rule.localPortMode() == 1) {
        ui->radioButtonLocalAnyPort->setChecked(true);
    } else if (rule.localPortMode() == 2) {
        ui->radioButtonLoacalPort->setChecked(true);
        ui->lineEditLocalPort_1->setText(rule.localPort());
        ui->lineEditLocalPort_0->setText(rule.localPort1());
    }
    if (rule.remoteIpMode() == 1) {
        ui->radioButtonRemoteAddr->setChecked(true);
    } else if (rule.remoteIpMode() == 2) {
        ui->radioButtonRemoteIP->setChecked(true);
        ui->widgetRemoteIP->setText(rule.remoteIp());
        ui->spinBoxRemoteMask->setValue(rule.remoteMask().toInt());
    }
    if (rule.remotePortMode() == 1) {
        ui->radioButtonRemoteAnyPort->setChecked(true);
    } else if (rule.remotePortMode() == 2) {
        ui->radioButtonRemotePort->setChecked(true);
        ui->lineEditRemotePort->setText(rule.remotePort());
    }
    ui->lineEditRuleName->setText(rule.name());
    ui->comboBoxProtocol->setCurrentText(rule.protocol());
    ui->comboBoxAction->setCurrentIndex(rule.direction());
}

// Decides by the printer's network setting, not by a version. A failed call or a reply that is no
// JSON object returns early and leaves the protocol free to choose.
void EditFirewallRuleDialog::checkServerVersionToSetProtocol() {
    QJsonObject request;
    request.insert(QStringLiteral("function"), QString::fromStdString(networkSettingFunctionName));
    const QByteArray input = QJsonDocument(request).toJson(QJsonDocument::Compact);
    qDebug() << input;
    FactoryFacade factory(pages::session(), 60);
    std::string output;
    const int result = factory.factoryFunction(networkSettingFunctionName, input.toStdString(), output);
    if (result != 0) {
        qDebug() << "checkServerVersionToSetProtocol error : " << result;
        return;
    }
    qDebug() << QString::fromStdString(output);
    bool ok = false;
    const QJsonObject reply = pages::jsonObject(QByteArray::fromStdString(output), &ok);
    if (!ok) {
        return;
    }
    const QJsonObject setting = reply.value(QLatin1String("factoryNetworkSetting")).toObject();
    // One interface for both sides: the printer takes raw print rules only.
    if (setting.value(QLatin1String("externalInterface")).toString() ==
        setting.value(QLatin1String("internalInterface")).toString()) {
        // Selecting RAW also runs the protocol slot if it was not selected before, and that locks
        // the direction to inbound.
        ui->comboBoxProtocol->setCurrentText(QStringLiteral("RAW"));
        ui->comboBoxProtocol->setEnabled(false);
    }
}

// The fixed false lets validate() show a message and fail in one statement; the click handler
// ignores it and returns, leaving the dialog open.
bool EditFirewallRuleDialog::refuse(const QString& text) {
    qv::showShellMessage(this, QMessageBox::Critical, tr("防火墙配置"), text);
    return false;
}

// Stops at the first problem, so one message is shown per attempt. Empty and out-of-range ports
// are mostly left to the click handler.
bool EditFirewallRuleDialog::validate() {
    const QString name = ui->lineEditRuleName->text();
    const QString protocol = ui->comboBoxProtocol->currentText();
    const bool raw = protocol == QLatin1String("RAW");
    if (name.isEmpty()) {
        return refuse(tr("规则名称为空，请输入规则名称"));
    }
    // Looks in the copy handed over by setRules(); without that call the list is empty and no name
    // counts as taken.
    if (ruleList.isNameTaken(editRule.id(), name)) {
        return refuse(tr("规则名称重复，请重新输入规则名称"));
    }
    // One RAW rule at most. If the list's RAW rule has id A, adding another is refused, and so is
    // turning rule B into RAW, while A itself can still be edited.
    if (raw && !rawRuleId.isEmpty() && (addMode == 1 || (addMode == 0 && rawRuleId != editRule.id()))) {
        return refuse(tr("已经设置了RAW防火墙规则，RAW防火墙规则只能设置1条"));
    }
    // The protocol slot locks the direction for RAW, but setRule() sets the direction last and
    // from code, so a rule read as outbound RAW still reaches this test.
    if (raw && ui->comboBoxAction->currentIndex() == 0) {
        return refuse(tr("选择RAW协议时不能选择出站"));
    }
    if (raw && localGroupPort->checkedId() == 1) {
        return refuse(tr("选择RAW协议时本地地址不能用任何端口"));
    }
    const QString localPort = ui->lineEditLocalPort_1->text();
    // An empty field fails here too, as it equals neither port.
    if (raw && localPort != QLatin1String("9100") && localPort != QLatin1String("9101")) {
        return refuse(tr("选择RAW协议时不能用此端口:") + localPort);
    }
    // A port counts only while its side's given-port button is checked: text left behind under any
    // port is not used, so it must not block the rule.
    for (const char* port : kRefusedPorts) {
        if (localGroupPort->checkedId() == 2 && localPort == QLatin1String(port)) {
            return refuse(tr("本地地址，不能用此端口:") + QLatin1String(port));
        }
        if (remoteGroupPort->checkedId() == 2 && ui->lineEditRemotePort->text() == QLatin1String(port)) {
            return refuse(tr("远程地址，不能用此端口:") + QLatin1String(port));
        }
    }
    return true;
}

void EditFirewallRuleDialog::on_pushButton_clicked() {
    if (!validate()) {
        return;
    }
    FirewallRule built;
    // A changed rule keeps its id, by which the page's row buttons find it; a new one gets its
    // own.
    built.setId(addMode == 1 ? FirewallRule::newId() : editRule.id());
    const QString protocol = ui->comboBoxProtocol->currentText();
    built.setDirection(ui->comboBoxAction->currentIndex());
    built.setProtocol(protocol);
    built.setName(ui->lineEditRuleName->text());

    const int localAddress = localGroupIP->checkedId();
    if (localAddress == 1) {
        built.setLocalIp(QStringLiteral("0.0.0.0/0"));
    } else if (localAddress == 2) {
        built.setLocalIp(ui->widgetEditLocalIP->text());
        built.setLocalMask(ui->spinBoxLocalMask->text());
    }
    built.setLocalIpMode(localAddress);

    const int localPort = localGroupPort->checkedId();
    // Any port is written as -1 in both local fields, alongside mode 1.
    if (localPort == 1) {
        built.setLocalPort(QStringLiteral("-1"));
        built.setLocalPort1(QStringLiteral("-1"));
    } else if (localPort == 2) {
        if (ui->lineEditLocalPort_1->text().isEmpty()) {
            refuse(tr("本地地址端口1是空的，请输入"));
            return;
        }
        // Texts set from the printer's rule pass no validator.
        if (!isPortText(ui->lineEditLocalPort_1->text())) {
            refuse(tr("本地地址端口1无效(1-65535):") + ui->lineEditLocalPort_1->text());
            return;
        }
        // The second port is demanded under the same condition that opens its field, so the user
        // is never asked to fill a field that is shut.
        if (protocol != QLatin1String("RAW") && serverHasSecondPort()) {
            if (ui->lineEditLocalPort_0->text().isEmpty()) {
                refuse(tr("本地地址端口0是空的，请输入"));
                return;
            }
            if (!isPortText(ui->lineEditLocalPort_0->text())) {
                refuse(tr("本地地址端口0无效(1-65535):") + ui->lineEditLocalPort_0->text());
                return;
            }
            built.setLocalPort1(ui->lineEditLocalPort_0->text());
        }
        built.setLocalPort(ui->lineEditLocalPort_1->text());
    }
    // Tests for anything but 2, so that a group with no button checked, whose id is -1, is refused
    // as well.
    if (localPort != 2 && built.direction() == 1 && protocol == QLatin1String("TCP")) {
        refuse(tr("TCP协议入站时,本地地址端口是空的，请输入"));
        return;
    }
    built.setLocalPortMode(localPort);

    const int remoteAddress = remoteGroupIP->checkedId();
    if (remoteAddress == 1) {
        built.setRemoteIp(QStringLiteral("0.0.0.0/0"));
    } else if (remoteAddress == 2) {
        // The three dots are the text of an address with no part filled in. Tested first, so that
        // the user reads that it is empty rather than invalid.
        if (ui->widgetRemoteIP->text() == QLatin1String("...")) {
            refuse(tr("远程地址,IP地址是空的，请输入"));
            return;
        }
        // An empty result means no problem; otherwise the text returned is the message to show.
        const QString problem =
            remoteAddressProblem(ui->widgetRemoteIP->text(), ui->spinBoxRemoteMask->value());
        if (!problem.isEmpty()) {
            refuse(problem);
            return;
        }
        built.setRemoteIp(ui->widgetRemoteIP->text());
        built.setRemoteMask(QString::number(ui->spinBoxRemoteMask->value()));
    }
    built.setRemoteIpMode(remoteAddress);

    const int remotePort = remoteGroupPort->checkedId();
    if (remotePort == 1) {
        built.setRemotePort(QStringLiteral("-1"));
    } else if (remotePort == 2) {
        if (ui->lineEditRemotePort->text().isEmpty()) {
            refuse(tr("远程地址,端口是空的，请输入"));
            return;
        }
        if (!isPortText(ui->lineEditRemotePort->text())) {
            refuse(tr("远程地址,端口无效(1-65535):") + ui->lineEditRemotePort->text());
            return;
        }
        built.setRemotePort(ui->lineEditRemotePort->text());
    }
    built.setRemotePortMode(remotePort);

    // From here rule() returns the new values, which the page reads once exec() reports Accepted.
    editRule = built;
    accept();
}

void EditFirewallRuleDialog::on_pushButtonCancel_clicked() {
    reject();
}
