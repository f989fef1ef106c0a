/*
 * Shows the printer's firewall rules in a table, lets the user edit a copy and uploads that copy
 * as a whole. load() resets the page, reads the compatibility mode and then the rules, in that
 * order because the mode decides whether a default RAW rule is added. ruleList is the working copy
 * behind the table, while heldRules is the last state the printer is known to hold and is restored
 * when an upload is refused. The row buttons change ruleList and rebuild the table; nothing
 * reaches the printer until the user confirms. The loaded flag guards that upload, so a table that
 * was not read cannot overwrite the printer's.
 */
#include "FirewallConfigWidget.h"

#include "ui_FirewallConfigWidget.h"

#include "ConnectionErrorText.h"
#include "EditFirewallRuleDialog.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "PageSupport.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "widgets/PushButton.h"
#include "widgets/TabOrder.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>

namespace {

using pages::emitApp;
using pages::record;
using pages::session;
using pages::token;

// Mode 1 gives the word for any, mode 2 the address with its mask, so mask 24 adds /24 and an
// empty mask adds nothing. Other modes give an empty cell. The context is named by hand because a
// free function has no tr() of the class.
QString addressCell(int mode, const QString& address, const QString& mask) {
    if (mode == 1) {
        return QCoreApplication::translate("FirewallConfigWidget", "任何");
    }
    if (mode == 2) {
        return mask.isEmpty() ? address : address + QLatin1Char('/') + mask;
    }
    return QString();
}

// The rows' link buttons take their look from the table's one style sheet: a sheet of each
// button's own would be parsed once for every rule of a long table.
const char* const kRowLink = "ruleLink";

// The object name ties the button to the table's style sheet, and recordId tells the shared slots
// which rule was clicked. The parent cell owns the button.
PushButton* rowButton(const QString& text, int width, const QString& id, QWidget* parent) {
    auto* button = new PushButton(text, parent);
    button->setObjectName(QLatin1String(kRowLink));
    button->setFixedSize(width, 30);
    button->recordId = id;
    return button;
}

} // namespace

// Holds the buttons of one table cell; without the zero margins they would have less room in the
// row.
SetWidget::SetWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

FirewallConfigWidget::FirewallConfigWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::firewallConfigWidget) {
    ui->setupUi(this);
    QTableWidget* table = ui->tableWidgetFairWall;
    table->verticalHeader()->hide();
    const int widths[] = {120, 50, 80, 80, 190, 80, 60, 100};
    for (int column = 0; column < 8; ++column) {
        table->setColumnWidth(column, widths[column]);
    }
    table->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section{background:lightGray;}"));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The remote address with its mask can be the longest text, so this column follows its
    // contents while the others share the remaining width.
    table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    // Both places marked %1 receive the link name, so the look applies to the row buttons and to
    // no other button in the table.
    table->setStyleSheet(QStringLiteral("QPushButton#%1{color:blue;border:0px;text-decoration:underline;}"
                                        "QPushButton#%1:!enabled{color:rgb(128,128,128);}")
                             .arg(QLatin1String(kRowLink)));
}

FirewallConfigWidget::~FirewallConfigWidget() = default;

// Leaves a table with just the add row. Dropping the rows also drops their cell widgets; ruleList
// is not touched, so callers clear it themselves.
void FirewallConfigWidget::refreshTable() {
    ui->tableWidgetFairWall->setRowCount(0);
    appendAddRuleRow();
}

// Flag and caption change together, so the page's title tells whether an upload is possible.
void FirewallConfigWidget::setLoaded(bool read) {
    loaded = read;
    ui->label->setText(pages::readCaption(tr("防火墙配置"), read));
}

// Nothing of an earlier login may remain: its rules could go to another printer, and its
// compatibility mode could add a rule there.
void FirewallConfigWidget::resetForLogin() {
    setLoaded(false);
    heldRules.clear();
    compatibilityMode = false;
    compatibilityRead = false;
    ruleList.clear();
    refreshTable();
}

void FirewallConfigWidget::load() {
    resetForLogin();
    qv::PrinterAction action;
    loadCompatibilityMode();
    // If the first request already lost the link, the rules are not asked for; the page stays not
    // loaded and uploading stays barred.
    if (!qv::PrinterAction::linkFailed()) {
        loadRules();
    }
}

// The row must exist already. Columns are filled from 0, and with seven texts column 7 stays free
// for the buttons. The table takes ownership of the items.
void FirewallConfigWidget::addTextRow(int row, const QStringList& texts) {
    QTableWidget* table = ui->tableWidgetFairWall;
    for (int column = 0; column < texts.size(); ++column) {
        auto* item = new QTableWidgetItem(texts.at(column));
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsSelectable));
        table->setItem(row, column, item);
    }
}

// Must run after the rule rows are in place: it appends at the current end and then orders the
// buttons of all rows for the Tab key.
void FirewallConfigWidget::appendAddRuleRow() {
    QTableWidget* table = ui->tableWidgetFairWall;
    const int row = table->rowCount();
    table->insertRow(row);
    addTextRow(row, QStringList{QString(), QString(), QString(), QString(), QString(), QString(), QString()});
    auto* cell = new SetWidget(table);
    PushButton* add = rowButton(tr("添加规则"), 90, QString::number(row), cell);
    cell->layout()->addWidget(add);
    cell->layout()->setAlignment(add, Qt::AlignCenter);
    // Below firmware 2.8.0 the row is still shown, but the button cannot be used.
    add->setEnabled(!pages::firmwareBelow("2.8.0"));
    connect(add, &QPushButton::clicked, this, &FirewallConfigWidget::onAddRuleButton);
    table->setCellWidget(row, 7, cell);
    // The rows' buttons, made after the form, come between the table and 确定, row by row.
    std::vector<QWidget*> order;
    // Collected anew on each call, because a rebuilt table has new buttons and the old order would
    // refer to removed ones.
    for (int each = 0; each < table->rowCount(); ++each) {
        if (QWidget* buttons = table->cellWidget(each, 7)) {
            for (PushButton* button : buttons->findChildren<PushButton*>()) {
                order.push_back(button);
            }
        }
    }
    order.push_back(ui->pushButtonOk);
    qv::followInTabOrder(table, order);
}

// Rebuilds the table from ruleList, so callers change the list first and then call this. Edits
// need no row bookkeeping, since the buttons carry rule ids and not row numbers.
void FirewallConfigWidget::fillTable() {
    QTableWidget* table = ui->tableWidgetFairWall;
    const bool secondPort = pages::serverAtLeast("2.4.0");
    const QString any = tr("任何");
    const std::vector<FirewallRule> rules = ruleList.rules();
    // The whole table in one pass, laid out and drawn once at the end.
    table->setUpdatesEnabled(false);
    // Going through 0 removes the old items and buttons; the rows are then created in one step
    // instead of one by one.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(rules.size()));
    int row = -1;
    for (const FirewallRule& rule : rules) {
        ++row;
        QString localPort;
        if (rule.localPortMode() == 1) {
            localPort = any;
        } else if (rule.localPortMode() == 2) {
            // With the second port the cell shows localPort1 first: localPort1 8000 and localPort
            // 8001 give 8000/8001. For RAW, or on an older server, the cell is just 8001.
            localPort = rule.protocol() != QLatin1String("RAW") && secondPort
                            ? rule.localPort1() + QLatin1Char('/') + rule.localPort()
                            : rule.localPort();
        }
        const QString remotePort = rule.remotePortMode() == 1   ? any
                                   : rule.remotePortMode() == 2 ? rule.remotePort()
                                                                : QString();
        // Values other than 1 and 0 leave the cell empty rather than showing a direction the rule
        // does not have.
        const QString direction = rule.direction() == 1   ? tr("入站")
                                  : rule.direction() == 0 ? tr("出站")
                                                          : QString();
        addTextRow(row,
                   QStringList{rule.name(), rule.protocol(),
                               addressCell(rule.localIpMode(), rule.localIp(), rule.localMask()), localPort,
                               addressCell(rule.remoteIpMode(), rule.remoteIp(), rule.remoteMask()),
                               remotePort, direction});
        auto* cell = new SetWidget(table);
        PushButton* modify = rowButton(tr("修改"), 40, rule.id(), cell);
        PushButton* remove = rowButton(tr("删除"), 40, rule.id(), cell);
        cell->layout()->addWidget(modify);
        cell->layout()->addWidget(remove);
        cell->setModifyButton(modify);
        cell->setDeleteButton(remove);
        connect(modify, &QPushButton::clicked, this, &FirewallConfigWidget::onModifyRuleButton);
        connect(remove, &QPushButton::clicked, this, &FirewallConfigWidget::onDelRuleButton);
        table->setCellWidget(row, 7, cell);
    }
    // Added after the rules so that it is the last row and its tab order includes their buttons.
    // Updates are switched on again only after it.
    appendAddRuleRow();
    table->setUpdatesEnabled(true);
}

// Under another protocol nothing is asked, and compatibilityRead keeps the false that
// resetForLogin() gave it, so no default rule is added.
void FirewallConfigWidget::loadCompatibilityMode() {
    if (!pages::protocol2()) {
        return;
    }
    std::string options;
    int code = 0;
    {
        // The inner block ends the facade before a message box opens, so it does not live on while
        // the user reads.
        SystemFacade facade(session());
        code = facade.getOption(token(), QStringList{QStringLiteral("CompatibilityMode")}, options);
    }
    compatibilityRead = false;
    if (code < 0) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取功能配置"), connectionErrorText());
        return;
    }
    if (code == 0) {
        bool ok = false;
        const QJsonObject object = pages::jsonObject(QByteArray::fromStdString(options), &ok);
        const QJsonValue value = object.value(QLatin1String("CompatibilityMode"));
        // A reply that cannot be parsed or lacks the option counts as not read. compatibilityMode
        // alone could not tell that from a mode that is off.
        compatibilityRead = ok && pages::answered(value);
        if (compatibilityRead) {
            compatibilityMode = pages::truthValue(value);
        }
        return;
    }
    if (code == 10007) {
        emitApp(&SetwrightApp::endLogin);
    }
    qv::showShellMessage(this, QMessageBox::Critical, tr("兼容模式配置"),
                         qv::GlobalError::rpcResultString(code));
}

// Old state is dropped before the result is examined, so each early return leaves an empty table
// that cannot be uploaded.
void FirewallConfigWidget::loadRules() {
    std::string tableData;
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.exportTableData(token(), "firewall", tableData);
    }
    qDebug() << qv::GlobalError::rpcResultString(code);
    record("FIREWALLEROUTPUT", code);
    // Rules of an earlier read are no longer the printer's: nothing is shown or uploaded but this read.
    setLoaded(false);
    refreshTable();
    ruleList.clear();
    heldRules.clear();
    if (code != 0) {
        if (code == 10007) {
            emitApp(&SetwrightApp::endLogin);
        } else {
            // An empty table would pass for a printer without rules.
            qv::showShellMessage(this, QMessageBox::Critical, tr("防火墙配置"),
                                 tr("防火墙规则读取失败：") + pages::failureText(code));
        }
        return;
    }
    const QByteArray text = QByteArray::fromStdString(tableData);
    bool ok = false;
    // Parsed here only to learn whether the text is a JSON object; addFromTable() gets the text
    // itself.
    pages::jsonObject(text, &ok);
    if (!ok) {
        return;
    }
    // Only a table that was read may go back: "确定" replaces the printer's whole table.
    setLoaded(true);
    const bool printRule = ruleList.addFromTable(text);
    // Copied before the default rule is added: the printer does not hold that rule yet, so a
    // refused upload must fall back to a table without it.
    heldRules = ruleList;
    if (!printRule) {
        addDefaultRawRule();
    }
    // With no rules the add row made by refreshTable() is already all the table needs.
    if (ruleList.count() > 0) {
        fillTable();
    }
}

void FirewallConfigWidget::addDefaultRawRule() {
    // A mode that could not be read adds nothing to what the printer holds.
    if (!compatibilityRead || !compatibilityMode) {
        return;
    }
    // Takes the first free number: with name1 and name2 in the list, n ends at 3 and the rule is
    // called name3.
    int n = 1;
    while (ruleList.containsName(QStringLiteral("name") + QString::number(n))) {
        ++n;
    }
    // Inbound RAW on local port 9100 from any address, which is within what the dialog accepts for
    // RAW. It joins the working list only and reaches the printer when the user confirms.
    FirewallRule rule;
    rule.setName(QStringLiteral("name") + QString::number(n));
    rule.setLocalIp(QStringLiteral("0.0.0.0/0"));
    rule.setLocalPort(QStringLiteral("9100"));
    rule.setProtocol(QStringLiteral("RAW"));
    rule.setRemoteIp(QStringLiteral("0.0.0.0/0"));
    rule.setRemotePort(QStringLiteral("-1"));
    rule.setDirection(1);
    rule.setLocalIpMode(1);
    rule.setLocalPortMode(2);
    rule.setRemoteIpMode(1);
    rule.setRemotePortMode(1);
    rule.setId(FirewallRule::newId());
    ruleList.addRule(rule);
}

// Once stopLogout is sent, each path must send restartIdleLock or endLogin, or the idle lock would
// stay off. The early return for another protocol comes before it and owes neither.
void FirewallConfigWidget::saveCompatibilityMode(bool value) {
    if (!pages::protocol2()) {
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.setOption(token(), {{QStringLiteral("CompatibilityMode"), QJsonValue(value)}});
    }
    const QString title = tr("兼容模式设置");
    if (code == 0) {
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(code));
        emitApp(&SetwrightApp::restartIdleLock);
        return;
    }
    emitApp(code == 10007 ? &SetwrightApp::endLogin : &SetwrightApp::restartIdleLock);
    qv::showShellMessage(this, QMessageBox::Critical, title, qv::GlobalError::rpcResultString(code));
}

void FirewallConfigWidget::on_pushButtonOk_clicked() {
    const QString title = tr("防火墙配置");
    // Uploading replaces the printer's whole table: without this login's rules it would clear it,
    // or send another printer's.
    if (!loaded) {
        qv::showShellMessage(this, QMessageBox::Critical, title,
                             tr("防火墙规则尚未读取成功，请重新打开此页后再设置"));
        return;
    }
    // A rule of the printer's that no form takes would be written back changed (a port as 0).
    const QString problem = ruleList.firstProblem();
    if (!problem.isEmpty()) {
        qv::showShellMessage(this, QMessageBox::Critical, title, problem);
        return;
    }
    // The flag uses the same version bound as the dialog and the local port column, so the second
    // port is sent where it can be entered and seen.
    const QByteArray tableData = ruleList.toTableData(pages::serverAtLeast("2.4.0"));
    qDebug() << tableData;
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.importTableData(token(), tableData.toStdString());
    }
    record("FIREWALLADD", code);
    if (code == 0) {
        // The upload was accepted, so this is now what the printer holds and what a later refusal
        // goes back to.
        heldRules = ruleList;
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(0));
        return;
    }
    if (code == -1) {
        // The printer's table is not known now: nothing of it is shown or uploaded until it is read again.
        setLoaded(false);
        ruleList.clear();
        heldRules.clear();
        refreshTable();
        qv::showShellMessage(this, QMessageBox::Critical, title, noAnswerWriteText());
        return;
    }
    // Refused: the printer keeps its rules, and the table shows them, not the edits it did not take.
    ruleList = heldRules;
    fillTable();
    // Code 10007 ends the login in addition to the refusal message; the other codes leave the user
    // logged in to try again.
    if (code == 10007) {
        emitApp(&SetwrightApp::endLogin);
    }
    qv::showShellMessage(this, QMessageBox::Critical, title,
                         qv::GlobalError::rpcResultString(code) + QLatin1Char('\n') +
                             tr("规则未保存，表中为打印机现有的规则。"));
}

// The dialog works on copies, so cancelling changes nothing. An accepted rule enters ruleList and
// the table, not yet the printer.
void FirewallConfigWidget::onAddRuleButton() {
    EditFirewallRuleDialog dialog(1, nullptr);
    dialog.setRawRuleId(ruleList.rawRuleId());
    dialog.setRules(ruleList);
    if (dialog.exec() == QDialog::Accepted) {
        ruleList.addRule(dialog.rule());
        fillTable();
    }
}

void FirewallConfigWidget::onModifyRuleButton() {
    EditFirewallRuleDialog dialog(0, nullptr);
    // One slot serves the modify buttons of all rows, so the sender tells which rule is meant.
    // Called other than by such a button's signal, it does nothing.
    auto* button = qobject_cast<PushButton*>(sender());
    if (button == nullptr) {
        return;
    }
    // The list is passed as well, for the check on names, and the RAW rule's id, so that this rule
    // may stay RAW if it is the one.
    dialog.setRule(ruleList.ruleById(button->recordId));
    dialog.setRawRuleId(ruleList.rawRuleId());
    dialog.setRules(ruleList);
    if (dialog.exec() == QDialog::Accepted) {
        // The edited rule carries the id it had before, so it goes back under the same identity.
        ruleList.addRule(dialog.rule());
        fillTable();
    }
}

void FirewallConfigWidget::onDelRuleButton() {
    auto* button = qobject_cast<PushButton*>(sender());
    if (button == nullptr) {
        return;
    }
    const QString id = button->recordId;
    // The rule's name is looked up for the question, so the user can see which row was hit before
    // agreeing.
    if (!pages::ask(tr("防火墙配置"), tr("请确定是否删除“%1”规则?").arg(ruleList.ruleById(id).name()),
                    tr("确定"), tr("取消"))) {
        return;
    }
    // Removes it from the working list only; until the user confirms the page, reading it again
    // brings the rule back.
    ruleList.removeRule(id);
    fillTable();
}
