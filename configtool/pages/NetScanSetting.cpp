/*
 * Builds the scan folder tab and carries its actions to the printer. Two pieces of state drive the
 * page: folderList, from which the table and the combo are rebuilt, and switchHeld, which
 * applySwitchState turns into enabled or greyed widgets. Saving, testing and deleting lock the
 * page, call the printer through a SystemFacade and act on the result code. After a write, code 0
 * updates the state, -1 (outcome unknown) makes the page forget it, and a refusal puts back what
 * was held. loadFolders drops the switch as well, so loadFunctionSwitch has to run after it.
 */
#include "NetScanSetting.h"

#include "ui_NetScanSetting.h"

#include "GlobalError.h"
#include "PageSupport.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "folderDialog.h"
#include "widgets/CSwitchWidget.h"
#include "widgets/PushButton.h"
#include "widgets/TipTableWidget.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using pages::emitApp;
using pages::record;
using pages::session;
using pages::token;

namespace {

const char* const kTableButtonStyle =
    "color: blue;border:0px groove gray; text-decoration:underline;}QPushButton::disabled{color: gray;}";
const char* const kSearchButtonStyle =
    "color: blue;border:0px groove gray; "
    "text-decoration:underline;}QPushButton::!enabled{background:rgb(128,128,"
    "128);}";

} // namespace

NetScanSetting::NetScanSetting(QWidget* parent)
    : QWidget(parent), ui(new Ui::netScanSetWidget), parentWindow(parent) {
    // The order matters: setupUi makes the tab widget that initUi adds to, initUi makes the table
    // that initTable sets up, and forgetSwitch touches the widgets of both.
    ui->setupUi(this);
    initUi();
    initTable();
    // Nothing is known of the printer's switch until it is read.
    forgetSwitch();
}

NetScanSetting::~NetScanSetting() = default;

void NetScanSetting::initUi() {
    // Parent of the tab's widgets, so they are destroyed with it; the members that point to them
    // own nothing.
    auto* content = new QWidget(ui->tabWidget);
    content->setStyleSheet(QStringLiteral(
        "background-color: transparent;border:1px groove #ffffff20%;border-radius:12px;padding:0px 8px;"));
    auto* layout = new QVBoxLayout(content);

    auto* switchRow = new QHBoxLayout();
    switchLabel = new QLabel(tr("功能开关:"), content);
    switchLabel->setMinimumHeight(30);
    switchLabel->setMaximumHeight(30);
    functionSwitch = new CSwitchWidget(content);
    functionSwitch->switchStyle = 1;
    functionSwitch->setFixedSize(50, 22);
    connect(functionSwitch, &CSwitchWidget::StateChanged, this, &NetScanSetting::onFunConfig);
    targetLabel = new QLabel(tr("目标文件夹:"), content);
    targetLabel->setMinimumHeight(30);
    folderCombo = new QComboBox(content);
    folderCombo->setFixedWidth(160);
    folderCombo->setMinimumHeight(30);
    saveButton = new QPushButton(tr("保存"), content);
    saveButton->setFixedWidth(50);
    saveButton->setMinimumHeight(30);
    connect(saveButton, &QPushButton::clicked, this, &NetScanSetting::onSaveButton);
    switchRow->addWidget(switchLabel);
    switchRow->addWidget(functionSwitch);
    switchRow->addStretch();
    switchRow->addWidget(targetLabel);
    switchRow->addWidget(folderCombo);
    switchRow->addWidget(saveButton);

    auto* searchRow = new QHBoxLayout();
    searchEdit = new QLineEdit(content);
    searchEdit->setMaximumHeight(30);
    searchButton = new QPushButton(tr("搜索"), content);
    searchButton->setFixedWidth(50);
    searchButton->setMinimumHeight(30);
    connect(searchButton, &QPushButton::clicked, this, &NetScanSetting::onSearchButton);
    // Return in the search field searches, as 搜索 does.
    connect(searchEdit, &QLineEdit::returnPressed, this, &NetScanSetting::onSearchButton);
    addButton = new QPushButton(tr("新增"), content);
    addButton->setFixedWidth(50);
    addButton->setMaximumHeight(30);
    connect(addButton, &QPushButton::clicked, this, &NetScanSetting::onAddButton);
    searchRow->addWidget(searchEdit);
    searchRow->addWidget(searchButton);
    searchRow->addStretch();
    searchRow->addWidget(addButton);

    folderTable = new TipTableWidget(content);
    // Read once, at construction: a parent higher than 500 pixels gives the table at least 300, a
    // lower one or none 230.
    folderTable->setMinimumHeight(parentWindow != nullptr && parentWindow->height() > 500 ? 300 : 230);
    layout->addLayout(switchRow);
    layout->addLayout(searchRow);
    layout->addWidget(folderTable);
    layout->addStretch();
    ui->tabWidget->addTab(content, QCoreApplication::translate("netScanSetWidget", "文件夹"));
}

void NetScanSetting::initTable() {
    folderTable->horizontalHeader()->show();
    folderTable->verticalHeader()->hide();
    folderTable->setColumnCount(4);
    folderTable->setHorizontalHeaderLabels({tr("名称"), tr("主机IP"), tr("通讯方式"), tr("操作")});
    folderTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    folderTable->setShowGrid(true);
    folderTable->verticalHeader()->setDefaultSectionSize(30);
    folderTable->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section{background:lightGray;}"));
    folderTable->resizeColumnsToContents();
    folderTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Has to follow the call that stretches all columns, which would otherwise override it; the
    // button column then takes just the width it needs.
    folderTable->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
}

// Leaves the page as it is before a first read: no folders, switch unknown, controls disabled.
// loadFolders and then loadFunctionSwitch bring it back.
void NetScanSetting::clearFolders() {
    forgetFolders();
    forgetSwitch();
}

void NetScanSetting::clearSearchEdit() {
    searchEdit->setText(QString());
}

// Removes the rows with their items and button cells; the header and folderList stay, so
// refreshTable can rebuild the rows without asking the printer.
void NetScanSetting::clearTable() {
    folderTable->setRowCount(0);
}

// Columns 0 to 2 hold text, column 3 a widget with the three buttons. setTableEnabled relies on
// this layout and on the cell's type.
void NetScanSetting::appendRow(const ScanFolderConfig& folder, const QString& buttonStyle) {
    const int row = folderTable->rowCount();
    folderTable->insertRow(row);
    const QString texts[] = {folder.displayName(), folder.address(), folder.type()};
    for (int column = 0; column < 3; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsSelectable));
        folderTable->setItem(row, column, item);
    }
    auto* cell = new ShareFolderOperWidget();
    cell->setFixedHeight(30);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    // QT_TR_NOOP only marks the captions for translation; tr() in the loop looks them up.
    const std::pair<const char*, void (NetScanSetting::*)()> buttons[] = {
        {QT_TR_NOOP("测试"), &NetScanSetting::onTestButton},
        {QT_TR_NOOP("编辑"), &NetScanSetting::onEditButton},
        {QT_TR_NOOP("删除"), &NetScanSetting::onDelButton}};
    PushButton* made[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto* button = new PushButton(tr(buttons[i].first), cell);
        button->setFixedSize(35, 30);
        button->setStyleSheet(buttonStyle);
        // The key by which senderFolder finds the folder again. A row number would not do, since a
        // search shows only part of the list.
        button->tag = folder.name();
        // Rows made while the switch is off or not read start with disabled buttons, so a rebuilt
        // table does not open up a page that is turned off.
        button->setEnabled(switchHeld.value_or(false));
        layout->addWidget(button, 0, Qt::AlignCenter);
        connect(button, &QPushButton::clicked, this, buttons[i].second);
        made[i] = button;
    }
    cell->setTestButton(made[0]);
    cell->setEditButton(made[1]);
    cell->setDeleteButton(made[2]);
    // The table takes ownership of the cell, and the cell is the parent of its buttons.
    folderTable->setCellWidget(row, 3, cell);
}

// Shows the whole list again, so the result of a search is dropped, though its text stays in the
// field.
void NetScanSetting::refreshTable() {
    clearTable();
    for (const ScanFolderConfig& folder : folderList.folders()) {
        appendRow(folder, QLatin1String(kTableButtonStyle));
    }
}

void NetScanSetting::refreshFolderCombo() {
    folderCombo->clear();
    // This entry carries no data, which is how onSaveButton tells it from a folder.
    folderCombo->addItem(tr("无"));
    bool active = false;
    for (const ScanFolderConfig& folder : folderList.folders()) {
        // The display name is what the user sees; name() goes along as data and is the key for the
        // lookup when saving.
        folderCombo->addItem(folder.displayName(), folder.name());
        if (folder.isActive()) {
            // The entry just added is the last one: for the first folder count() is 2, so index 1
            // is chosen. Should several folders be active, the last of them stays selected.
            folderCombo->setCurrentIndex(folderCombo->count() - 1);
            active = true;
        }
    }
    if (!active) {
        folderCombo->setCurrentIndex(0);
    }
}

// Greys the texts as well as the buttons. Rows added later do not get the grey text by themselves,
// so applySwitchState is called again after a rebuild where it matters.
void NetScanSetting::setTableEnabled(bool enabled) {
    const QBrush brush(enabled ? Qt::black : Qt::gray);
    for (int column = 0; column < folderTable->columnCount(); ++column) {
        // A column without a header item gives null and is passed over; the same goes for the
        // cells below.
        if (QTableWidgetItem* header = folderTable->horizontalHeaderItem(column)) {
            header->setForeground(brush);
        }
    }
    const int rows = folderTable->rowCount();
    qDebug() << "iRowNum:" << rows;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (QTableWidgetItem* item = folderTable->item(row, column)) {
                item->setForeground(brush);
            }
        }
        if (auto* cell = dynamic_cast<ShareFolderOperWidget*>(folderTable->cellWidget(row, 3))) {
            for (PushButton* button : {cell->testButton(), cell->editButton(), cell->deleteButton()}) {
                button->setEnabled(enabled);
                QCoreApplication::processEvents();
            }
        }
    }
}

// includeSwitch is true while a call to the printer runs and nothing may be pressed. It is false
// where the page merely follows the switch, which must stay usable to turn the page on again.
void NetScanSetting::setPageEnabled(bool enabled, bool includeSwitch) {
    if (includeSwitch) {
        functionSwitch->setEnabled(enabled);
    }
    // An unknown switch keeps the look setUnknown gave it; a colour would make it seem on or off.
    if (functionSwitch->isKnown()) {
        functionSwitch->setStateColor(enabled ? QColor(Qt::darkGreen) : QColor(Qt::gray));
    }
    setTableEnabled(enabled);
    for (QWidget* widget : std::initializer_list<QWidget*>{switchLabel, targetLabel, searchButton, searchEdit,
                                                           saveButton, addButton, folderCombo}) {
        widget->setEnabled(enabled);
    }
    // Save, test and delete make their call right after this returns, and it holds up the event
    // loop. Handling pending events now lets the greyed page be painted first.
    QCoreApplication::processEvents();
}

// Brings the widgets in line with switchHeld. Held on, the whole page is enabled; held off, just
// the switch and its label are; not read, the page is disabled and the label marked. It also ends
// the lock set by setPageEnabled(false, true), so the slots that lock the page call it on their
// way out.
void NetScanSetting::applySwitchState() {
    const bool on = switchHeld.value_or(false);
    if (switchHeld) {
        functionSwitch->setChecked(on);
    } else {
        functionSwitch->setUnknown();
    }
    switchLabel->setText(pages::readCaption(tr("功能开关:"), switchHeld.has_value()));
    setPageEnabled(on, false);
    // The switch itself stays usable to turn the page on; one not read takes no press.
    functionSwitch->setEnabled(true);
    switchLabel->setEnabled(true);
}

// The reset comes first, because applySwitchState shows whatever switchHeld contains at that
// moment.
void NetScanSetting::forgetSwitch() {
    switchHeld.reset();
    applySwitchState();
}

// Empties the list together with the table and combo made from it, so that no button or entry is
// left whose folder is gone. The caption stays marked as not read until loadFolders succeeds,
// since no other method restores it.
void NetScanSetting::forgetFolders() {
    folderList.clear();
    clearTable();
    folderCombo->clear();
    targetLabel->setText(pages::readCaption(tr("目标文件夹:"), false));
}

// Both the folders and the switch are forgotten whatever the code, so a failed read leaves an
// empty page and not the previous content.
void NetScanSetting::loadFolders() {
    std::string tableData;
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.exportTableData(token(), "scanFolder", tableData);
    }
    const QByteArray text = QByteArray::fromStdString(tableData);
    qDebug().noquote() << "getFolderConfig" << scanFolderTableForLog(text);
    record("SANSHAREFOLDEROUTPUT", code);
    // Folders and the switch of an earlier read are no longer the printer's: only this visit's reads
    // are shown and saved (the switch is read next, unless the link is gone).
    forgetFolders();
    forgetSwitch();
    if (code != 0) {
        emitApp(code == 10007 ? &SetwrightApp::endLogin : &SetwrightApp::restartIdleLock);
        // With 10007 the login is ended and no message is shown here; for other failures the idle
        // lock restarts and the user is told.
        if (code != 10007) {
            qv::showShellMessage(this, QMessageBox::Critical, tr("扫描设置"),
                                 tr("扫描文件夹读取失败：") + pages::failureText(code));
        }
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    bool ok = false;
    pages::jsonObject(text, &ok);
    if (!ok) {
        return;
    }
    folderList.addFromTable(text);
    // The mark goes even when the table holds no folder: an empty table is still an answer from
    // the printer.
    targetLabel->setText(tr("目标文件夹:"));
    // Without folders the table and combo stay as forgetFolders left them. The combo then lacks
    // even its "无" entry, and its empty current data makes onSaveButton do nothing.
    if (!folderList.folders().isEmpty()) {
        refreshTable();
        refreshFolderCombo();
    }
    emitApp(&SetwrightApp::restartIdleLock);
}

// switchHeld is filled on one path alone: code 0 and a reply that contains the option. On the
// others the page stays disabled, and the message says that entering the page again repeats the
// read.
void NetScanSetting::loadFunctionSwitch() {
    // What an earlier visit read is no longer known to be the printer's.
    forgetSwitch();
    emitApp(&SetwrightApp::stopLogout);
    std::string options;
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.getOption(token(), {QStringLiteral("scanFolder")}, options);
    }
    const QString title = tr("获取扫描设置");
    const QString unread = tr("未能读取功能开关，此页的操作已停用；再次进入此页时将重新读取。");
    if (code == 0) {
        emitApp(&SetwrightApp::restartIdleLock);
        qDebug().noquote() << "get Scan:" << QString::fromStdString(options);
        bool ok = false;
        const QJsonObject object = pages::jsonObject(QByteArray::fromStdString(options), &ok);
        const QJsonValue value = object.value(QLatin1String("scanFolder"));
        // A reply without the option read nothing: no default stands in for it.
        if (ok && pages::answered(value)) {
            switchHeld = pages::truthValue(value);
            applySwitchState();
            return;
        }
        qv::showShellMessage(this, QMessageBox::Warning, title, unread);
        return;
    }
    if (code != 10007) {
        emitApp(&SetwrightApp::restartIdleLock);
    }
    qv::showShellMessage(this, QMessageBox::Critical, title,
                         pages::failureText(code) + QLatin1Char('\n') + unread);
}

// The page follows the press at once, before the printer has answered, and saveFunctionSwitch
// corrects it afterwards. Turned off but refused, the page is greyed here and then enabled again,
// because switchHeld is still true.
void NetScanSetting::onFunConfig(bool on) {
    setPageEnabled(on, false);
    saveFunctionSwitch(on);
}

// switchHeld takes the new value only after code 0. Until then it keeps the old one, which is what
// makes the way back after a refusal possible.
void NetScanSetting::saveFunctionSwitch(bool on) {
    emitApp(&SetwrightApp::stopLogout);
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.setOption(token(), {{QStringLiteral("scanFolder"), on}});
    }
    const QString title = tr("扫描设置");
    if (code == 0) {
        switchHeld = on;
        emitApp(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(code));
        applySwitchState();
        return;
    }
    if (code == -1) {
        // The printer may have taken it or not.
        forgetSwitch();
    } else {
        // Refused: the printer kept its value, and so does the switch.
        applySwitchState();
    }
    pages::reportWriteFailure(this, title, code);
}

// Makes the folder chosen in the combo the scan target by writing it back to the printer marked as
// active. folderList changes only once the printer has accepted, so a refusal leaves nothing to
// undo in it.
void NetScanSetting::onSaveButton() {
    ScanFolderConfig folder = folderList.folder(folderCombo->currentData().toString());
    // True for the "无" entry and for an empty combo, whose data gives an empty name.
    if (folder.name().isEmpty()) {
        return;
    }
    // "cover" replaces the printer's folder: only with values in their forms, never a port as 0.
    if (!refuseFolderProblem(folder)) {
        return;
    }
    // From here on the switch is locked too. Each way out below has to reach applySwitchState, or
    // the page would stay locked.
    setPageEnabled(false, true);
    ScanFolderConfig target = folder;
    // Set before the table data is made, so that the data sent and the later activate() work from
    // the same active copy.
    target.setActive(true);
    const QByteArray tableData = scanFolderTableData(target, QStringLiteral("cover"));
    emitApp(&SetwrightApp::stopLogout);
    qDebug().noquote() << "onSaveButton" << scanFolderTableForLog(tableData);
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.importTableData(token(), tableData.toStdString());
    }
    record("SANSHAREFOLDERINPUT", code);
    const QString title = tr("扫描设置");
    if (code == 0) {
        // The printer sends scans elsewhere now: this session ends.
        emitApp(&SetwrightApp::endLogin);
        folderList.activate(target);
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(code));
        applySwitchState();
        return;
    }
    if (code == -1) {
        // Which folder scans go to is not known now.
        forgetFolders();
    } else {
        // Refused: the combo shows the target the printer kept.
        refreshFolderCombo();
    }
    // Unlocks the page before the failure is reported; after -1 it is usable again but holds no
    // folders until the next loadFolders.
    applySwitchState();
    pages::reportWriteFailure(this, title, code);
}

// Returns true when the folder may be used and false after telling the user what is wrong with it,
// so callers stop on false.
bool NetScanSetting::refuseFolderProblem(const ScanFolderConfig& folder) {
    const QString problem = folder.problem();
    if (problem.isEmpty()) {
        return true;
    }
    qv::showShellMessage(this, QMessageBox::Critical, tr("扫描设置"),
                         QStringLiteral("\"%1\": ").arg(folder.name()) + problem);
    return false;
}

// Filters the folders already loaded without asking the printer; an empty field brings back the
// full table. The match is case-sensitive and finds the text anywhere in name(): "can" finds
// "Scan", "scan" does not.
void NetScanSetting::onSearchButton() {
    const QString text = searchEdit->text();
    if (text.isEmpty()) {
        refreshTable();
        return;
    }
    clearTable();
    for (const ScanFolderConfig& folder : folderList.folders()) {
        if (folder.name().contains(text, Qt::CaseSensitive)) {
            appendRow(folder, QLatin1String(kSearchButtonStyle));
        }
    }
}

void NetScanSetting::onAddButton() {
    // Values the dialog starts with; 445 is the usual port of SMB, the type preset here.
    ScanFolderConfig fresh;
    fresh.setType(QStringLiteral("smb"));
    fresh.setPort(445);
    fresh.setDataPortMin(45000);
    fresh.setDataPortMax(46000);
    // The dialog gets a pointer to folderList, which therefore must not be replaced or destroyed
    // while exec() runs.
    folderDialog dialog(false, &folderList, fresh, nullptr);
    if (dialog.exec() == QDialog::Accepted) {
        ScanFolderConfig added = dialog.config();
        // The new folder gets its display name as key, under which the row buttons and the combo
        // look it up afterwards.
        added.setName(added.displayName());
        folderList.add(added);
    }
    // Tested apart from the dialog's result: when it is not known whether the printer took the
    // folder, the whole list is dropped instead of showing a guess.
    if (dialog.outcomeUnknown()) {
        forgetFolders();
        return;
    }
    // Also reached after a cancel. The list is then unchanged, but the rebuild ends a search and
    // sets the combo back to the active folder.
    refreshTable();
    refreshFolderCombo();
}

// Works only inside a slot started by a row button, since sender() is null in a direct call; an
// empty configuration is returned then. The result is a copy and stays valid when the table is
// rebuilt and its buttons go.
ScanFolderConfig NetScanSetting::senderFolder() const {
    auto* button = qobject_cast<PushButton*>(sender());
    return button != nullptr ? folderList.folder(button->tag) : ScanFolderConfig();
}

// The dialog works on a copy of the row's folder. The list takes the edited version after
// acceptance, and an unknown outcome drops the list as in onAddButton.
void NetScanSetting::onEditButton() {
    folderDialog dialog(true, &folderList, senderFolder(), nullptr);
    if (dialog.exec() == QDialog::Accepted) {
        folderList.update(dialog.config());
    }
    if (dialog.outcomeUnknown()) {
        forgetFolders();
        return;
    }
    refreshTable();
    refreshFolderCombo();
}

// Has the printer try the folder's connection. Nothing is written to the folder list, so whatever
// the code, the page goes back to the state it had.
void NetScanSetting::onTestButton() {
    const ScanFolderConfig folder = senderFolder();
    if (!refuseFolderProblem(folder)) {
        return;
    }
    setPageEnabled(false, true);
    emitApp(&SetwrightApp::stopLogout);
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.testConnect(token(), folder);
    }
    record("SANSHAREFOLDER", code);
    // The page is unlocked before the result is examined, which covers all the returns below.
    applySwitchState();
    const QString title = QCoreApplication::translate("NetScanSetting", "文件夹连接测试");
    if (code == 0) {
        emitApp(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Information, title, connectionTestText(folder.name(), true));
        return;
    }
    // This code gets the connection test's own failure text naming the folder; other failures go
    // through the general report.
    if (code == 20005) {
        qv::showShellMessage(this, QMessageBox::Critical, title, connectionTestText(folder.name(), false));
        return;
    }
    pages::reportFailure(this, title, code);
}

// Deletes the row's folder on the printer first and in folderList only after code 0. The folder is
// copied before the question is asked, so the later steps do not depend on the row.
void NetScanSetting::onDelButton() {
    const ScanFolderConfig folder = senderFolder();
    if (!pages::ask(tr("删除文件夹"), tr("是否确定删除\"") + folder.name() + QStringLiteral("\"?"),
                    tr("确定"), tr("取消"))) {
        return;
    }
    setPageEnabled(false, true);
    emitApp(&SetwrightApp::stopLogout);
    const QByteArray tableData = scanFolderTableData(folder, QStringLiteral("delete"));
    qDebug().noquote() << "onDelButton" << scanFolderTableForLog(tableData);
    int code = 0;
    {
        SystemFacade facade(session());
        code = facade.importTableData(token(), tableData.toStdString());
    }
    record("SANSHAREFOLDERDELE", code);
    const QString title = tr("扫描设置");
    // The login is over, so neither the list nor the table is touched; the page is just unlocked
    // before the message.
    if (code == 10007) {
        emitApp(&SetwrightApp::endLogin);
        applySwitchState();
        qv::showShellMessage(this, QMessageBox::Critical, title, qv::GlobalError::rpcResultString(code));
        return;
    }
    if (code == 0) {
        // Must come before the rebuild below, which would otherwise show the deleted folder again.
        folderList.remove(folder.name());
        emitApp(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(code));
    } else {
        applySwitchState();
        emitApp(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Critical, title, pages::writeFailureText(code));
    }
    if (code == -1) {
        // Whether the printer still holds the folder is not known.
        forgetFolders();
    } else {
        // Reached after success, where the folder is missing from the list, and after a refusal,
        // where its row comes back unchanged.
        refreshTable();
        refreshFolderCombo();
    }
    // Needed once more after the rebuild: it ends the lock on the success path and gives the new
    // rows their text colour.
    applySwitchState();
}
