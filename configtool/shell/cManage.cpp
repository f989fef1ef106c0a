/*
 * Runs the main window of a printer configuration tool: a row of tabs laid out for each login,
 * each filled from the printer when it is opened. Selecting a tab looks up its entry in openers,
 * runs its preparation, starts a connection test on a thread, and loads the page only if that test
 * succeeds for the same login. Page actions then call the printer through short-lived facades
 * using the session's token, and sort the answer by its code: negative for no answer, 0 for
 * success, 10007 for an ended login, other values for a refusal. The white list is held twice, as
 * editable table rows and as the printer's last known list in heldWhiteList, and can be sent only
 * after a successful read. initPages must run for a login before its tabs are usable, since it
 * clears the previous login's data and builds the tabs.
 */
#include "cManage.h"

#include "ui_cManage.h"

#include "AboutDialog.h"
#include "AddressCheck.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "IdleLock.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "OpenServer.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "Utils.h"
#include "pages/PrinterInfoDialog.h"
#include "pages/SettingsPages.h"
#include "widgets/MessageBoxes.h"
#include "widgets/TabOrder.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <set>

namespace {

// The same layout SystemFacade::getTime returns, so the computer's clock and the printer's clock
// read alike and onSyncTimeClicked can copy one label's text into the other.
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

bool isAddress(const QString& text) {
    return isIpv4Address(text);
}

// A whole JSON number; a text or a fraction counts as 0.
int wholeNumber(const QJsonValue& value) {
    // Casting to int and back exposes a fraction: 9100.0 stays 9100, while 1.5 becomes 1, no
    // longer matches and gives 0. A text fails isDouble and also gives 0, so callers cannot tell a
    // real 0 from an unusable value.
    const double number = value.toDouble(0);
    return value.isDouble() && static_cast<double>(static_cast<int>(number)) == number
               ? static_cast<int>(number)
               : 0;
}

// A settings page that is a dialog stands in one of the window's tabs, where Escape would hide it and
// leave the tab empty: there Escape does nothing.
class PageInTab : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the event here, before QDialog's own key handling turns Escape into a
    // reject that hides the page. Other events go on untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs one parameterless step of the application object, such as endLogin, stopLogout or
// restartIdleLock. Without an application object it does nothing.
void emitIdle(void (SetwrightApp::*step)()) {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        (app->*step)();
    }
}

void record(const char* operation, int code, const QString& detail) {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->recordOperation(operation, code, detail);
    }
}

// The white list's rows are plain texts, so that a list of thousands costs thousands of items, not
// thousands of editors; the row being edited gets the address editor, whose every change lands in
// the row at once.
class AddressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The editor's change signal is turned into commitData, which makes the view call setModelData
    // at once, without waiting for the editor to close. The cast is needed because createEditor is
    // const while the signal is not.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* editor = new IpAddrEdit(parent);
        connect(editor, &IpAddrEdit::textchanged, this,
                [this, editor] { emit const_cast<AddressDelegate*>(this)->commitData(editor); });
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // Filling the editor must not look like typing: unblocked, setText could emit textchanged
        // and send the value straight back as a commit. The view also refills an open editor when
        // its cell changes, so this runs during editing too.
        const QSignalBlocker quiet(editor);
        static_cast<IpAddrEdit*>(editor)->setText(index.data().toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        model->setData(index, static_cast<IpAddrEdit*>(editor)->text());
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }
};

} // namespace

cManage::cManage(QWidget* parent) : QWidget(parent), ui(new Ui::cManage) {
    // The on_..._clicked and on_tabWidget_currentChanged methods have no connect call here;
    // setupUi joins them by name to the form's widgets. Renaming such a method or its widget
    // breaks the link without a compile error.
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    // Taken after setupUi, so the window is frozen at the size the form gave it.
    setFixedSize(size());
    connect(ui->pushButton_syncTime, &QPushButton::clicked, this, &cManage::onSyncTimeClicked);
    connect(ui->whiteListAddButton, &QPushButton::clicked, this, &cManage::onAddWhiteListCLicked);

    menuBar = new QMenuBar(this);
    accountMenu = new QMenu(tr("账户"), this);
    accountMenu->addAction(tr("注销"), this, &cManage::onActLogout);
    menuBar->addMenu(accountMenu);
    menuBar->addAction(tr("关于"), this, &cManage::onAbout);
    ui->menuLayout->addWidget(menuBar);
    if (SetwrightApp* app = SetwrightApp::instance()) {
        connect(app, &SetwrightApp::logout, this, &QWidget::hide);
        // Nothing read from this login's printer stays for the next login.
        connect(app, &SetwrightApp::logout, this, [this] {
            ui->label_time->clear();
            printerInfoPage->setDeviceInfo(QString());
        });
    }

    // Ticks once a second to redraw the computer's clock; onShowTime is also called directly below
    // so that the label is filled before the first tick.
    clockTimer = new QTimer(this);
    clockTimer->setInterval(1000);
    connect(clockTimer, &QTimer::timeout, this, &cManage::onShowTime);
    clockTimer->start();
    applyTitle();

    // The fields are the title for a failed connection test, the step before the test, the load
    // after it, and the running test. These two pages need no step before the test, and no test
    // runs yet.
    openers[ui->tab_3] = {tr("获取时间"), nullptr, [this] { loadPrinterTime(); }, nullptr};
    openers[ui->tab_6] = {tr("安全认证"), nullptr, [this] { loadWhiteList(); }, nullptr};

    whiteListAddressEdit = new IpAddrEdit(this);
    whiteListAddressEdit->setObjectName(QStringLiteral("whiteListAddressEdit"));
    whiteListAddressEdit->setFixedHeight(30);
    ui->horizontalLayout->addWidget(whiteListAddressEdit);
    // The address field, made after the form, comes first on its page, as it reads.
    qv::followInTabOrder(whiteListAddressEdit,
                         {ui->whiteListAddButton, ui->tableWidget_whiteList, ui->whiteListRemoveButton,
                          ui->pushButton_edit, ui->pushButton_restore, ui->pushButton_whiteListSet});
    QTableWidget* table = ui->tableWidget_whiteList;
    table->horizontalHeader()->hide();
    table->setColumnCount(1);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 200);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table does not take ownership of a delegate, so the table is given as its parent to have
    // it deleted along with it.
    table->setItemDelegateForColumn(0, new AddressDelegate(table));
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(30);
    // Starts read-only, with rows that can be selected but not edited; on_pushButton_edit_clicked
    // switches this.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    printerInfoPage = new PrinterInfoDialog(this);
    openers[printerInfoPage] = {tr("获取打印机信息"), nullptr, [this] { loadPrinterInfo(); }, nullptr};
    for (const SettingsPage& page : settingsPages()) {
        // Only the descriptions are stored here. The widgets stay null until initPages first
        // reaches their slot, and are then kept for later logins.
        pluggedPages.emplace_back(page, nullptr);
    }
    onShowTime();
    aboutDialog = qv::createAboutDialog(this);
}

cManage::~cManage() {
    // Only the form's holder is deleted by hand; the widgets, timer and pages are children of the
    // window and go with it.
    delete ui;
}

// A USB login is named by its device, any other by its host. Called again from initPages because
// the next login may be to another printer.
void cManage::applyTitle() {
    const QSharedPointer<LoginContext> context = session();
    const QString target = context->connectMode() == LoginContext::kUsbMode
                               ? context->usbDevice().displayName()
                               : context->host();
    setWindowTitle(tr("配置管理 - ") + target);
}

// Puts the page in the last tab, so the order of calls in initPages is the order of the tabs.
// Taking the page out first lets the same page be appended at every login without standing twice.
void cManage::appendPage(QWidget* page, const QString& title) {
    takePage(page);
    const QString inTab = QStringLiteral("pageInTab");
    // The filter is a direct child of the page under a fixed name, and finding that name means an
    // earlier login already installed it. Without the check each login would add another filter.
    if (qobject_cast<QDialog*>(page) != nullptr &&
        page->findChild<QObject*>(inTab, Qt::FindDirectChildrenOnly) == nullptr) {
        auto* filter = new PageInTab(page);
        filter->setObjectName(inTab);
        page->installEventFilter(filter);
    }
    ui->tabWidget->addTab(page, title);
}

void cManage::takePage(QWidget* page) {
    const int index = ui->tabWidget->indexOf(page);
    if (index >= 0) {
        // removeTab takes the page out of the tabs but does not delete it, so it can be appended
        // again at a later login.
        ui->tabWidget->removeTab(index);
    }
    // A page this printer does not offer stays a child of the window: shown, it would lie over the
    // menu and the tabs.
    page->hide();
}

// Prepares the window for a new login: empties what the last one left, creates missing pages, and
// rebuilds the tabs in a fixed order. Signals from the tab widget are blocked meanwhile, since
// each added or removed tab could change the current one and start a connection test.
void cManage::initPages() {
    const QSharedPointer<LoginContext> context = session();
    {
        // The pages are laid out afresh; the time page loads once they stand.
        const QSignalBlocker quiet(ui->tabWidget);
        applyTitle();
        ui->pushButton_syncTime->setEnabled(true);
        ui->pushButton_whiteListSet->setEnabled(true);
        whiteListAddressEdit->setText(QString());
        ui->label_time->clear();
        printerInfoPage->setDeviceInfo(QString());
        // Another login never sees, nor sends, the rows of the last one.
        ui->tableWidget_whiteList->setRowCount(0);
        setWhiteListLoaded(false);

        // Handles the pages of one slot. A page is created once, but its reset and its shown test
        // run at every login, so the same page may have a tab for one printer and none for the
        // next.
        const auto plugged = [this, &context](SettingsPage::Slot slot) {
            for (auto& entry : pluggedPages) {
                const SettingsPage& page = entry.first;
                if (page.slot != slot) {
                    continue;
                }
                // The opener is built together with the widget and reused afterwards. Its
                // callbacks keep a reference to the page description, so that description must
                // live as long as the openers do.
                if (entry.second == nullptr) {
                    entry.second = page.create(this);
                    QWidget* widget = entry.second;
                    std::function<void()> beforeOpen;
                    if (page.beforeOpen) {
                        beforeOpen = [&page, widget] { page.beforeOpen(widget); };
                    }
                    if (page.slot == SettingsPage::Network) {
                        // The network page offers the print port by the print-mode flags: they are
                        // read afresh before its link test, by the rule the printer information uses.
                        beforeOpen = [this, beforeOpen, &page, widget] {
                            bool known = false;
                            {
                                qv::PrinterAction action;
                                const bool compatibilityRead = refreshCompatibilityFlag();
                                // The port read stands on the left of && so that it runs even when
                                // the compatibility read failed. The other way round, a failed
                                // first read would skip it and leave its flag stale.
                                known = refreshRawPortFlag() && compatibilityRead;
                            }
                            // Flags that could not be read decide nothing: the page then neither
                            // shows nor writes the print port.
                            if (page.printModeRead) {
                                page.printModeRead(widget, known);
                            }
                            if (beforeOpen) {
                                beforeOpen();
                            }
                        };
                    }
                    // A page without a failure title gets an empty one. A page without a load gets
                    // an empty function, and on_tabWidget_currentChanged then stops after the
                    // first step without testing the connection.
                    openers[widget] = {page.failureTitle ? tr(page.failureTitle) : QString(), beforeOpen,
                                       page.load
                                           ? std::function<void()>([&page, widget] { page.load(widget); })
                                           : std::function<void()>(),
                                       nullptr};
                }
                if (page.reset) {
                    page.reset(entry.second);
                }
                if (!page.shown || page.shown(entry.second, *context)) {
                    appendPage(entry.second, tr(page.title));
                } else {
                    takePage(entry.second);
                }
            }
        };
        plugged(SettingsPage::Network);
        appendPage(ui->tab_3, tr("时间同步"));
        appendPage(ui->tab_6, tr("安全认证"));
        // The slots are walked in this order whatever the order of settingsPages(), so the list
        // sets the tab order between the security page and the printer information.
        for (SettingsPage::Slot slot :
             {SettingsPage::Firewall, SettingsPage::Scan, SettingsPage::Calibration, SettingsPage::Other}) {
            plugged(slot);
        }
        appendPage(printerInfoPage, tr("打印机信息"));
        ui->tabWidget->setCurrentWidget(ui->tab_3);
    }
    // The blocker swallowed the signal for the tab chosen above, so the handler is called by hand.
    // It must come after the block closes, when the layout is finished and signals flow again.
    on_tabWidget_currentChanged(ui->tabWidget->currentIndex());
}

// Opens the page now in front: first its preparation, then a connection test on a thread, then its
// load or its failure message on the GUI thread. The page is looked up by widget and not by index,
// because a tab's position varies with the pages a printer offers.
void cManage::on_tabWidget_currentChanged(int index) {
    qDebug() << "cur Index " << index;
    const auto found = openers.find(ui->tabWidget->currentWidget());
    if (found == openers.end()) {
        return;
    }
    PageOpener& entry = found->second;
    if (entry.beforeOpen) {
        const qv::CallWindow from(this);
        entry.beforeOpen();
    }
    if (!entry.loader) {
        return;
    }
    SetwrightApp* app = SetwrightApp::instance();
    // Identifies the login this test belongs to. It is read after beforeOpen, because that step
    // talks to the printer and can itself end the login, as refreshRawPortFlag does on 10007.
    const quint64 generation = app != nullptr ? app->sessionGeneration() : 0;
    // Coming back to a tab whose test is still running for this login starts no second one; the
    // running test will load the page.
    if (entry.opener != nullptr && entry.opener->isRunning() && entry.generation == generation) {
        return;
    }
    // A test still running for a login that has ended is left to finish unheard; this login's
    // test is a thread of its own.
    if (entry.opener != nullptr) {
        // Cuts only the connections to this window. The thread's own link from finished to
        // deleteLater stays, so the old test still cleans itself up.
        entry.opener->disconnect(this);
    }
    entry.opener = new OpenServer(this);
    entry.generation = generation;
    connect(entry.opener, &QThread::finished, entry.opener, &QObject::deleteLater);
    // The load and the title are copied because the lambdas below run later and should not depend
    // on the map entry.
    const std::function<void()> loader = entry.loader;
    const QString title = entry.failureTitle;
    // Only the login that started the test takes its answer, and only while its window shows.
    const auto ours = [this, generation] {
        const SetwrightApp* app = SetwrightApp::instance();
        return isVisible() && (app == nullptr || app->sessionLasts(generation));
    };
    connect(entry.opener, &OpenServer::finished, this, [this, ours, loader] {
        // The test's answer may come while another call waits: the load follows that call.
        qv::whenPrinterFree(this, [this, ours, loader] {
            // Asked at the moment of loading, not when the test ends: the login may end or the
            // window be hidden while the load waits for another call.
            if (ours()) {
                // The page's reads are this window's: only its close cuts them.
                const qv::CallWindow from(this);
                loader();
            }
        });
    });
    connect(entry.opener, &OpenServer::jobFailed, this, [this, ours, title] {
        qv::whenPrinterFree(this, [this, ours, title] {
            if (ours()) {
                onPageFailed(title);
            }
        });
    });
    // Started only after the connections are made, so a quick answer cannot be missed.
    entry.opener->start();
}

// The message comes while the window still shows, then the views are hidden and the login ends. A
// failed test thus costs the whole login, not just the page.
void cManage::onPageFailed(const QString& title) {
    qv::showShellMessage(this, QMessageBox::Critical, title, connectionErrorText());
    hideAllViews();
    emitLogout();
}

void cManage::emitLogout() {
    emitIdle(&SetwrightApp::endLogin);
}

void cManage::onShowTime() {
    ui->label_local_time->setText(QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));
}

void cManage::loadPrinterTime() {
    const qv::CallWindow from(this);
    const QSharedPointer<LoginContext> context = session();
    QString time;
    int code = 0;
    {
        // The block ends the facade, and with it the pause of the idle lock, before any message
        // box opens.
        SystemFacade system(context);
        code = system.getTime(context->token(), time);
    }
    if (code != 0) {
        // What an earlier read showed is no longer the printer's time.
        ui->label_time->setText(tr("未能读取"));
    }
    // No answer gives no message and no record; the label already says that the time could not be
    // read.
    if (code < 0) {
        return;
    }
    record("getTime", code, time);
    if (code == 0) {
        ui->label_time->setText(time);
        qDebug() << "get Time" << time;
    } else if (code == 10007) {
        hideAllViews();
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取时间"),
                             qv::GlobalError::rpcResultString(code));
        emitLogout();
    } else {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取时间"),
                             qv::GlobalError::rpcResultString(code));
    }
}

void cManage::onSyncTimeClicked() {
    const qv::CallWindow from(this);
    // Disabled during the call so that a second click cannot start another one while the first is
    // waiting.
    ui->pushButton_syncTime->setEnabled(false);
    const QSharedPointer<LoginContext> context = session();
    int code = 0;
    {
        SystemFacade system(context);
        code = system.syncTime(context->token());
    }
    ui->pushButton_syncTime->setEnabled(true);
    // The detail is this computer's local time after the call, not a time read back from the
    // printer. Unlike loadPrinterTime, a call without an answer is recorded too.
    record("syncTime", code, QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));
    qDebug() << "syncTime.resultCode:" << code;
    const QString text = qv::GlobalError::rpcResultString(code);
    if (code == 0) {
        qv::showShellMessage(this, QMessageBox::Information, tr("时间同步"), text);
        // The printer has just accepted this computer's time, so the local clock's text is shown
        // as the printer's without another read.
        ui->label_time->setText(ui->label_local_time->text());
    } else if (code == 10007) {
        // Ending the login hides the window, as every other way out of a login does.
        hideAllViews();
        emitLogout();
        qv::showShellMessage(this, QMessageBox::Information, tr("时间同步"), text);
    } else if (code < 0) {
        // The printer may still set its clock: its time is not known until it is read again.
        ui->label_time->setText(tr("未能读取"));
        qv::showShellMessage(this, QMessageBox::Critical, tr("时间同步"), noAnswerWriteText());
    } else {
        qv::showShellMessage(this, QMessageBox::Critical, tr("时间同步"), text);
    }
}

// The one switch between a list that may be sent and one that may not. Turning it off also drops
// the printer's copy; turning it on keeps heldWhiteList, which fillWhiteList must have set before.
void cManage::setWhiteListLoaded(bool loaded) {
    whiteListLoaded = loaded;
    if (!loaded) {
        heldWhiteList.clear();
    }
    ui->pushButton_whiteListSet->setEnabled(loaded);
}

void cManage::addWhiteListRow(const QString& address) {
    QTableWidget* table = ui->tableWidget_whiteList;
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(address));
}

// Replaces the table and heldWhiteList with the printer's reply. An unreadable reply leaves the
// table empty and returns false; callers pass that result to setWhiteListLoaded, which then
// forbids sending the empty table.
bool cManage::fillWhiteList(const std::string& reply) {
    QTableWidget* table = ui->tableWidget_whiteList;
    table->setRowCount(0);
    QStringList addresses;
    if (!readWhiteListReply(reply, addresses)) {
        return false;
    }
    qDebug() << "white list:" << addresses.size() << "addresses";
    heldWhiteList = addresses;
    showWhiteList(addresses);
    return true;
}

void cManage::showWhiteList(const QStringList& addresses) {
    QTableWidget* table = ui->tableWidget_whiteList;
    // The whole list in one pass.
    table->setRowCount(0);
    // The row count is set once and the rows then filled, instead of inserting them one at a time.
    // Row 0 holds the first address, so table order is list order.
    table->setRowCount(addresses.size());
    for (int row = 0; row < addresses.size(); ++row) {
        table->setItem(row, 0, new QTableWidgetItem(addresses.at(row)));
    }
}

// Reads the table as it stands, unsent edits included. Rows get their item when they are made, so
// a position in the result matches its row, which the error message of
// on_pushButton_whiteListSet_clicked relies on.
QStringList cManage::whiteListAddresses() const {
    QStringList addresses;
    QTableWidget* table = ui->tableWidget_whiteList;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (const QTableWidgetItem* item = table->item(row, 0)) {
            addresses.append(item->text());
        }
    }
    return addresses;
}

void cManage::loadWhiteList() {
    const qv::CallWindow from(this);
    const QSharedPointer<LoginContext> context = session();
    // Keeps the idle lock paused until this method returns, message boxes included.
    IdleLockPause pause;
    SecurityFacade security(context);
    std::string reply;
    const int code = security.getWhiteList(context->token(), reply);
    if (code != 0) {
        // The rows of an earlier read are no longer the printer's list: none is shown, none sent.
        ui->tableWidget_whiteList->setRowCount(0);
        setWhiteListLoaded(false);
    }
    if (code < 0) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取安全认证"), connectionErrorText());
        return;
    }
    record("getWhiteList", code, QString());
    if (code == 0) {
        // A code of 0 alone does not allow sending: the reply must also be readable.
        setWhiteListLoaded(fillWhiteList(reply));
    } else if (code != 10007) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取安全认证"),
                             qv::GlobalError::rpcResultString(code));
    }
}

void cManage::onAddWhiteListCLicked() {
    const QString address = whiteListAddressEdit->text();
    if (!isAddress(address)) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("安全认证"), tr("请输入正确IP地址"));
        return;
    }
    // Compared as text against the rows in the table, so an address added but not yet sent also
    // counts as a duplicate.
    if (whiteListAddresses().contains(address)) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"), tr("白名单中已存在该IP！"));
        return;
    }
    // Changes only the table; the printer learns of the address when the list is sent.
    addWhiteListRow(address);
}

void cManage::on_pushButton_edit_clicked() {
    whiteListEditable = !whiteListEditable;
    // The button names the mode the next click brings: while the rows can be edited it offers
    // read-only, and the reverse.
    ui->pushButton_edit->setText(whiteListEditable ? tr("只读") : tr("编辑"));
    QTableWidget* table = ui->tableWidget_whiteList;
    if (!whiteListEditable) {
        // An address being typed stays in its row.
        table->setCurrentItem(nullptr);
    }
    // Triggers only decide how an editor opens, so clearing them would not close one already open;
    // resetting the current item above does that.
    table->setEditTriggers(whiteListEditable
                               ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                     QAbstractItemView::EditKeyPressed
                               : QAbstractItemView::NoEditTriggers);
}

void cManage::on_whiteListRemoveButton_clicked() {
    // The set keeps each row once and in ascending order, however many selected cells it has.
    std::set<int> rows;
    for (const QModelIndex& index : ui->tableWidget_whiteList->selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    // Removed from the bottom up, because removing a row shifts those below it. With rows 1 and 3
    // selected, removing 1 first would turn 3 into 2 and the next call would remove the wrong row.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        ui->tableWidget_whiteList->removeRow(*row);
    }
}

void cManage::on_pushButton_restore_clicked() {
    qv::MessageBoxRequest question;
    question.icon = QMessageBox::Question;
    question.title = tr("确认还原？");
    question.text = tr("将删除列表中的所有IP地址,还原为服务器中的IP");
    question.buttons = QStringList{tr("是"), tr("否")};
    // The result is the index of the button, so 0 is the first one, yes. Any other result leaves
    // the edits alone.
    if (qv::MessageBoxes::show(question) != 0) {
        return;
    }
    const QSharedPointer<LoginContext> context = session();
    const qv::CallWindow from(this);
    // Stops the idle logout by hand, so each way out below must either restart it or end the
    // login. It is restarted before the message box opens.
    emitIdle(&SetwrightApp::stopLogout);
    SecurityFacade security(context);
    std::string reply;
    const int code = security.getWhiteList(context->token(), reply);
    // Unlike loadWhiteList, a failed read here leaves the rows and the loaded state as they were,
    // so the user's edits survive.
    if (code < 0) {
        emitIdle(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"), connectionErrorText());
    } else if (code == 10007) {
        emitLogout();
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"),
                             qv::GlobalError::rpcResultString(code));
    } else if (code != 0) {
        emitIdle(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"),
                             qv::GlobalError::rpcResultString(code));
    } else {
        setWhiteListLoaded(fillWhiteList(reply));
        emitIdle(&SetwrightApp::restartIdleLock);
    }
}

// Checks every address before anything is sent, since rows can be edited freely. The first bad one
// stops the upload and is named by its row counted from 1: row index 1 is reported as row 2.
void cManage::on_pushButton_whiteListSet_clicked() {
    if (!whiteListLoaded) {
        return;
    }
    const QStringList addresses = whiteListAddresses();
    for (int row = 0; row < addresses.size(); ++row) {
        const QString& text = addresses.at(row);
        if (!isAddress(text)) {
            qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"),
                                 QStringLiteral("第%1行\"%2\"").arg(row + 1).arg(text) +
                                     tr(",打印机IP地址格式错误,"));
            return;
        }
    }
    uploadWhiteList(addresses);
}

// Sends the whole table, not the differences. Every way out either restarts the idle lock or ends
// the login, to match the stopLogout at the start.
void cManage::uploadWhiteList(const QStringList& addresses) {
    const qv::CallWindow from(this);
    emitIdle(&SetwrightApp::stopLogout);
    std::vector<QByteArray> texts;
    std::vector<const char*> items;
    for (const QString& address : addresses) {
        texts.push_back(address.toUtf8());
    }
    // The pointers lead into the byte arrays in texts, so they are taken only once that vector is
    // complete, and texts must outlive the call that builds the JSON.
    for (const QByteArray& text : texts) {
        items.push_back(text.constData());
    }
    const std::string list = toJsonArrayString(items);
    qDebug() << "setWhiteList " << QString::fromStdString(list);
    const QSharedPointer<LoginContext> context = session();
    SecurityFacade security(context);
    const int code = security.setWhiteList(context->token(), list);
    // Without an answer it is unknown whether the printer took the list, so neither the table nor
    // heldWhiteList can be relied on; the login ends instead.
    if (code < 0) {
        hideAllViews();
        emitLogout();
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"), noAnswerWriteText());
        return;
    }
    qDebug() << "setWhiteList code:" << code;
    const QString text = qv::GlobalError::rpcResultString(code);
    record("setWhiteList", code, QString());
    if (code == 0) {
        // The accepted rows become the printer's known list, which a later refusal will bring back
        // into the table.
        heldWhiteList = addresses;
        emitIdle(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Information, tr("安全认证"), text);
        return;
    }
    // Refused: the printer keeps its list, and the table shows it, not the edits it did not take.
    showWhiteList(heldWhiteList);
    if (code == 10007) {
        emitLogout();
        hideAllViews();
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"), text);
    } else {
        emitIdle(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Critical, tr("安全认证"),
                             text + QLatin1Char('\n') + tr("白名单未保存，表中为打印机现有的地址。"));
    }
}

// Stores the printer's CompatibilityMode in the session and returns whether it could be read. On
// false the earlier flag stays in place, so callers must heed the result before relying on it.
bool cManage::refreshCompatibilityFlag() {
    const QSharedPointer<LoginContext> context = session();
    SystemFacade system(context);
    std::string options;
    if (system.getOption(context->token(), {QStringLiteral("CompatibilityMode")}, options) != 0) {
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(options), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return false;
    }
    // The option may come as a boolean, a number or a text: true, 2 and "1" mean on, while 0,
    // "False" and an empty text mean off. A missing key or a null also means off, and still counts
    // as read.
    const QJsonValue value = document.object().value(QLatin1String("CompatibilityMode"));
    bool on = false;
    if (value.isBool()) {
        on = value.toBool();
    } else if (value.isDouble()) {
        on = value.toDouble() != 0;
    } else if (value.isString()) {
        const QString text = value.toString().toLower();
        on = !text.isEmpty() && text != QLatin1String("0") && text != QLatin1String("false");
    }
    context->setCompatibilityMode(on);
    return true;
}

// Derives the print port flag from the printer's firewall table and returns whether the table
// could be read. On false the session's flag is unchanged; on 10007 the login is ended as well.
bool cManage::refreshRawPortFlag() {
    const QSharedPointer<LoginContext> context = session();
    SystemFacade system(context);
    std::string table;
    const int code = system.exportTableData(context->token(), "firewall", table);
    if (code == 10007) {
        emitLogout();
        return false;
    }
    if (code != 0) {
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(table), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return false;
    }
    bool open = false;
    for (const QJsonValue& element : document.object().value(QLatin1String("data")).toArray()) {
        const QJsonObject rule = element.toObject();
        // One matching rule is enough, wherever it stands. Type 1 with protocol RAW and localPort
        // 9101 sets the flag; the same rule with 9100 does not. A reply without a data array has
        // no rules and gives a flag of false.
        if (wholeNumber(rule.value(QLatin1String("type"))) == 1 &&
            rule.value(QLatin1String("protocol")).toString() == QLatin1String("RAW") &&
            wholeNumber(rule.value(QLatin1String("localPort"))) != 9100) {
            open = true;
        }
    }
    context->setRawPortOpen(open);
    return true;
}

// Returns true only when the printer is known to be offline. A failed status read gives false, so
// loadPrinterInfo goes on and lets its next call report the failure.
bool cManage::isPrinterOffline() {
    const QSharedPointer<LoginContext> context = session();
    DeviceFacade device(context);
    if (device.getPrinterStatus(context->token()) != 0) {
        return false;
    }
    const int status = device.printerStatus;
    if (status == 6) {
        return true;
    }
    if (device.customPrinterError.isEmpty()) {
        return false;
    }
    QString text = device.customPrinterError;
    // Dots and quotes are dropped before splitting, so that the first part can be read as a number
    // and the codes compared exactly.
    text.remove(QLatin1Char('.')).remove(QLatin1Char('"'));
    const QStringList parts = text.split(QLatin1Char(','));
    bool ok = false;
    const int count = parts.value(0).toInt(&ok);
    // The first part must equal the number of codes that start at the third part. For
    // "2,x,10001,10006" there are four parts, 4 - 2 is 2 and matches, and the last code gives
    // true. With "3,x,10001,10006" the count does not match and the text is ignored.
    if (parts.size() <= 2 || !ok || count < 1 || count != parts.size() - 2) {
        return false;
    }
    for (int i = 2; i < parts.size(); ++i) {
        if (parts.at(i) == QLatin1String("10006")) {
            return true;
        }
    }
    return false;
}

void cManage::loadPrinterInfo() {
    // Five calls, one deadline: once the printer has not answered one, the rest are not sent and
    // the failure is told once, at the end.
    qv::PrinterAction action;
    const qv::CallWindow from(this);
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->checkServerVersion();
    }
    const bool compatibilityRead = refreshCompatibilityFlag();
    // The port read comes first in the expression so that it runs even when the compatibility read
    // failed; the print mode is known only if both succeeded.
    const bool printModeKnown = refreshRawPortFlag() && compatibilityRead;
    printerInfoPage->setPrintModeKnown(printModeKnown);
    // When the link has already failed, the status is not asked for and the device call below
    // reports the failure. An offline printer gets an empty page without a message or a further
    // call.
    if (!qv::PrinterAction::linkFailed() && isPrinterOffline()) {
        printerInfoPage->setDeviceInfo(QString());
        return;
    }
    // The idle lock runs again whatever the answer.
    IdleLockPause pause;
    const QSharedPointer<LoginContext> context = session();
    DeviceFacade device(context);
    // Asks for just the named fields; the answer is left in device.deviceInfo and shown only when
    // the code is 0.
    const int code = device.getDeviceInfo(
        context->token(), toJsonArrayString({"model", "mac", "netProtocol", "pageCount", "tonerGroup"}));
    if (code < 0) {
        emitLogout();
        hideAllViews();
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取打印机信息"), connectionErrorText());
        return;
    }
    qDebug() << "PrintInformation code:" << code;
    qDebug().noquote() << "PrintInformation:" << device.deviceInfo;
    if (code == 0) {
        printerInfoPage->setDeviceInfo(device.deviceInfo);
        return;
    }
    // Only what this login read shows, never what an earlier page load left.
    printerInfoPage->setDeviceInfo(QString());
    if (code == 10007) {
        emitLogout();
        hideAllViews();
        qv::showShellMessage(this, QMessageBox::Critical, tr("获取打印机信息"),
                             qv::GlobalError::rpcResultString(code));
    }
}

// The about dialog is a window of its own, so it is hidden explicitly and does not stay behind
// after a logout.
void cManage::hideAllViews() {
    aboutDialog->hide();
    hide();
}

void cManage::onHideView() {
    hideAllViews();
}

void cManage::onActLogout() {
    qv::logOutOfPrinter(this, [this] { hideAllViews(); });
}

void cManage::onAbout() {
    aboutDialog->show();
    // show does nothing for a dialog already open, so it is also activated to bring it to the
    // front.
    aboutDialog->activateWindow();
}

void cManage::closeEvent(QCloseEvent* event) {
    qDebug() << "closeEvent";
    // Closing this window ends the whole program, not just the login. quit only asks the event
    // loop to end, so the base class still handles the event.
    QCoreApplication::quit();
    QWidget::closeEvent(event);
}
