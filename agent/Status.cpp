/*
 * Shows a list of printers with the status history and toner levels of the selected one. Selecting
 * the first entry, pressing refresh or opening a printer without history emits
 * sigUpdatePrinterStatus; the answer comes back through onPrinterStatusChanged or onPrinterBusy,
 * which both end the refresh state. Each status is stored in the printer's context first and drawn
 * only if that printer is current, so selectRow can later replay what arrived unseen. currentRow
 * ties the list to the text and toner views and is -1 while nothing is selected.
 */
#include "Status.h"

#include "ClientLog.h"
#include "PrinterContextManager.h"
#include "ui_Status.h"
#include "widgets/NoFocusDelegate.h"
#include "widgets/PlainText.h"

#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTextCursor>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const char kNullItem[] = "current item is null";

// Yields the name under which the printer's context is looked up: the id for a USB entry, the
// shown text for a network queue. Two USB printers with the same product name thus stay distinct.
QString keyOf(const QStandardItem* item) {
    const QString id = item->data(Status::PrinterIdRole).toString();
    return id.isEmpty() ? item->data(Qt::DisplayRole).toString() : id;
}

// The list entry in row; a missing one is logged under operation.
QStandardItem* entryAt(const QStandardItemModel& model, int row, const char* operation) {
    // item() returns null for a row outside the model, so callers must check the result.
    QStandardItem* item = model.item(row, 0);
    if (item == nullptr) {
        logOperation(operation, kNullItem);
    }
    return item;
}

// An unknown name gives the default context, so callers use the result without a null check.
QSharedPointer<PrinterContext> contextOf(const QString& name) {
    return PrinterContextManager::getInstance()->getPrinterContext(name);
}

} // namespace

Status::Status(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Status>()) {
    ui->setupUi(this);
    // Must follow setupUi, which gives the widget the size that is frozen here.
    setFixedSize(size());
    model = new QStandardItemModel(this);
    ui->listView->setModel(model);
    ui->listView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without mouse tracking the view would emit entered only while a button is pressed, and the
    // tooltips would not follow the pointer.
    ui->listView->setMouseTracking(true);
    connect(ui->listView, &QListView::clicked, this, &Status::slotPrinterStatus);
    connect(ui->listView, &QListView::entered, this, &Status::slotListViewtip);
}

Status::~Status() {
    // The table is a child widget and outlives the member that owns the delegate, so it must let
    // go of the delegate first.
    ui->tableWidget->setItemDelegate(nullptr);
}

// The first entry becomes current and its status is requested; later ones leave the selection
// alone. The model takes ownership of the item.
void Status::addEntry(QStandardItem* item, const QString& key) {
    model->appendRow(item);
    if (currentRow < 0) {
        currentRow = 0;
        ui->listView->setCurrentIndex(model->index(0, 0));
        emit sigUpdatePrinterStatus(key);
    }
}

void Status::onAddPrinter(QString printerName) {
    addEntry(new QStandardItem(printerName), printerName);
}

void Status::onAddUSBPrinter(QString printerName, QString printerID) {
    auto* item = new QStandardItem(printerName);
    item->setData(printerID, PrinterIdRole);
    addEntry(item, printerID);
}

// Undoes what on_pushButton_clicked set up, so every answer to a refresh has to pass through here
// or the buttons stay disabled.
void Status::refreshEnded() {
    ui->pushButton->setEnabled(true);
    ui->pushButton_2->setEnabled(true);
    ui->label->setText(QString());
}

void Status::onPrinterBusy(QString) {
    // Over without news: the history keeps what it had.
    refreshEnded();
}

void Status::onPrinterStatusChanged(QString printerName, QStringList status) {
    refreshEnded();
    PrinterStatusRecord record;
    record.time = QDateTime::currentDateTime();
    const auto context = contextOf(printerName);
    QString address = context->getIp();
    QString displayName = printerName;
    if (context->getFoundOnUsb() == 1) {
        // For such a printer the name is its USB identifier and the address field holds the
        // readable text, so the two change places for display.
        std::swap(address, displayName);
    }
    // Drops what follows the last colon: "1234:5678:SN1" is shown as "1234:5678" and "host:9100"
    // as "host". Text without a colon stays whole.
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    record.text = colon < 0 ? address : address.left(colon);
    // An empty list counts as news too and is recorded as the normal state.
    if (status.isEmpty()) {
        record.codes << tr("打印机状态正常。");
    } else {
        for (const QString& element : status) {
            // Ready-made identifier texts are kept as they are; other elements are parsed as
            // numbers, and toInt() gives 0 for text that is not one.
            record.codes << (element.startsWith(QStringLiteral("标识码")) ? element
                                                                          : getStatusText(element.toInt()));
        }
    }
    const QString title = tr("打印机：") + displayName;
    // Read before the new record is added, or the comparison below would be with the record
    // itself. Two equal statuses in a row give one tray message but two history records.
    const QList<PrinterStatusRecord> previous = context->getStatusRecords();
    if (previous.isEmpty() || previous.last().codes != record.codes) {
        emit systemTrayShowText(title, record.codes);
    }
    context->addStatusRecord(record);
    appendPrinterStatus(printerName, record);
}

void Status::appendBlock(const PrinterStatusRecord& record) {
    // The printer's address and device identifier come from outside: appended as plain text.
    qv::appendPlainParagraph(
        ui->textEdit, tr("时间：") + record.time.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd")) +
                          tr("     打印机IP：") + record.text);
    for (const QString& code : record.codes) {
        // Identifier lines go in without the status prefix that other lines get.
        qv::appendPlainParagraph(ui->textEdit,
                                 code.contains(QStringLiteral("标识码")) ? code : tr("状态：") + code);
    }
    qv::appendPlainParagraph(ui->textEdit, QString());
}

// Draws a record that is already in the context. Records of printers other than the current one
// are left for selectRow to replay.
void Status::appendPrinterStatus(const QString& printerName, const PrinterStatusRecord& record) {
    QMutexLocker locker(&mutex);
    if (currentRow < 0) {
        return;
    }
    QStandardItem* item = entryAt(*model, currentRow, "appendPrinterStatus");
    if (item == nullptr) {
        return;
    }
    if (keyOf(item) != printerName) {
        return;
    }
    appendBlock(record);
    const auto context = contextOf(printerName);
    showTonerInfo(context->getTonerInfo(), context->getSupportToner());
    ui->textEdit->moveCursor(QTextCursor::End);
}

// Rebuilds the text view from the stored history, so it must clear the old printer's text first. A
// negative row just leaves the view empty with no current entry.
void Status::selectRow(int row) {
    ui->textEdit->clear();
    currentRow = row;
    if (row < 0) {
        return;
    }
    QStandardItem* item = entryAt(*model, row, "slotPrinterStatus");
    if (item == nullptr) {
        return;
    }
    const QString key = keyOf(item);
    const auto context = contextOf(key);
    const QList<PrinterStatusRecord> records = context->getStatusRecords();
    for (const PrinterStatusRecord& record : records) {
        appendBlock(record);
    }
    showTonerInfo(context->getTonerInfo(), context->getSupportToner());
    ui->textEdit->moveCursor(QTextCursor::End);
    // With no history to show, the printer is asked for its status; otherwise the stored records
    // are enough.
    if (records.isEmpty()) {
        emit sigUpdatePrinterStatus(key);
    }
}

void Status::slotPrinterStatus(const QModelIndex& index) {
    QMutexLocker locker(&mutex);
    selectRow(index.row());
}

void Status::slotListViewtip(const QModelIndex& index) {
    if (index.row() < 0) {
        return;
    }
    QStandardItem* item = entryAt(*model, index.row(), "slotListViewtip");
    if (item == nullptr) {
        return;
    }
    const QStringList parts = item->data(PrinterIdRole).toString().split(QLatin1Char(':'));
    // An id such as "1234:5678:SN1" shows "SN1". A network entry has no id, splits into a single
    // part and shows no tip.
    if (parts.size() == 3) {
        QToolTip::showText(QCursor::pos(), qv::plainToolTip(parts.last()));
    }
}

void Status::on_pushButton_clicked() {
    // Takes the row from the view, so currentRow agrees with the visible selection before the
    // answer is matched against it.
    currentRow = ui->listView->currentIndex().row();
    if (currentRow < 0) {
        return;
    }
    QStandardItem* item = entryAt(*model, currentRow, "on_pushButton_clicked");
    if (item == nullptr) {
        return;
    }
    // The buttons are disabled before the signal goes out, because a directly connected receiver
    // may answer, and enable them again, before emit returns.
    ui->pushButton->setEnabled(false);
    ui->pushButton_2->setEnabled(false);
    ui->label->setText(tr("正在获取..."));
    emit sigUpdatePrinterStatus(keyOf(item));
}

// Clears the history of every registered printer, not just the shown one. With no previous record
// to compare, each printer's next status brings a tray message again.
void Status::on_pushButton_2_clicked() {
    ui->textEdit->clear();
    const auto contexts = PrinterContextManager::getInstance()->getPrinterContexts();
    for (const auto& context : contexts) {
        context->clearStatusRecords();
    }
}

void Status::addPrinter_menu() {
    emit showAddPrinter();
}

void Status::onRemovePrinter(QString printerName) {
    // Only the removed printer's own entry goes: a network queue's entry by its name, a USB
    // printer's by its id. Another USB printer whose product name matches keeps its entry.
    int removedRow = -1;
    // Runs from the last row up, so removing a row does not shift the ones still to be visited.
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        QStandardItem* item = entryAt(*model, row, "onRemovePrinter");
        if (item == nullptr) {
            return;
        }
        const QString id = item->data(PrinterIdRole).toString();
        const bool match = id.isEmpty() ? item->text() == printerName : id == printerName;
        if (!match) {
            continue;
        }
        model->removeRow(row);
        if (row == currentRow) {
            removedRow = row;
        } else if (row < currentRow) {
            // Keep following the entry that was current.
            --currentRow;
        }
    }
    // The current entry survived, so its text and toner view stay as they are.
    if (removedRow < 0) {
        return;
    }
    if (model->rowCount() == 0) {
        // At -1, addEntry selects the next printer added, as it did the first.
        currentRow = -1;
        ui->textEdit->clear();
        clearTonerView();
        return;
    }
    ui->listView->setCurrentIndex(model->index(0, 0));
    // setCurrentIndex does not emit clicked, so slotPrinterStatus will not run and the views are
    // rebuilt directly.
    selectRow(0);
}

void Status::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt also sends a show event when a minimized window is restored, so receivers may get this
    // several times without a stopListen between.
    emit startListen(true);
}

void Status::closeEvent(QCloseEvent* event) {
    hide();
    // Ignoring the event keeps the widget alive with its list and history; closing only hides it
    // and stops the listening.
    event->ignore();
    emit stopListen(true);
}

// Toner view.

QString Status::tonerLabelText(const QString& color) {
    if (color == QLatin1String("magenta") || color == QLatin1String("Magenta")) {
        return tr("品红墨盒剩余量:");
    }
    if (color == QLatin1String("yellow") || color == QLatin1String("Yellow")) {
        return tr("黄色墨盒剩余量:");
    }
    if (color == QLatin1String("black") || color == QLatin1String("Black")) {
        return tr("黑色墨盒剩余量:");
    }
    if (color == QLatin1String("cyan") || color == QLatin1String("Cyan")) {
        return tr("青色墨盒剩余量:");
    }
    if (color == QLatin1String("red") || color == QLatin1String("Red")) {
        return tr("红色墨盒剩余量:");
    }
    // An unknown colour gets an empty label, but fillTonerTable still gives it a row.
    return QString();
}

QString Status::tonerStyleSheet(const QString& color) {
    struct Style {
        const char* color;
        const char* background;
        const char* chunk;
        const char* textColor;
    };
    static const Style styles[] = {
        {"magenta", "#FFFFFF", "#E4007F", ""},
        {"yellow", "#FFFFFF", "#FFFF00", ""},
        {"black", "#FFFFFF", "#000000", "color:#ffffff"},
        {"cyan", "#FFFFFF", "#00FFFF", ""},
        {"red", "#FF0000", "#00FFFF", ""},
    };
    for (const Style& style : styles) {
        if (color == QLatin1String(style.color)) {
            // %1 is the background, %2 the filled part and %3 an extra declaration that may be
            // empty. The border is set twice; the later rule wins, so it is 2px wide.
            return QStringLiteral(
                       "QProgressBar {   border: 1px solid grey;   border-radius: 5px;   "
                       "background-color: %1;}QProgressBar::chunk {   background-color: %2;   "
                       "width: 1px;}QProgressBar {   border: 2px solid grey;   border-radius: 5px;   "
                       "text-align: center;%3}")
                .arg(QLatin1String(style.background), QLatin1String(style.chunk),
                     QLatin1String(style.textColor));
        }
    }
    return QString();
}

void Status::clearTonerView() {
    ui->label_toner->setText(QString());
    ui->tableWidget->clearContents();
    // Removing the rows also deletes their cell widgets, and fillTonerTable counts on starting
    // from zero rows.
    ui->tableWidget->setRowCount(0);
}

// Text that does not parse as JSON is shown as it stands. Parsed records fill the table, but only
// if the printer supports toner reports. JSON without records shows the failure message for a
// supporting printer and nothing for others.
void Status::showTonerInfo(const QString& tonerText, bool supportToner) {
    clearTonerView();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(tonerText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        // Brought to the front so that the table does not cover the message.
        ui->label_toner->raise();
        ui->label_toner->setText(tonerText);
        return;
    }
    const QList<TonerRecord> records = readTonerRecords(document.object());
    if (!records.isEmpty()) {
        if (supportToner) {
            fillTonerTable(records);
        }
        return;
    }
    ui->label_toner->raise();
    ui->label_toner->setText(supportToner ? tr("无法连接打印机，获取墨粉余量失败") : QString());
}

void Status::fillTonerTable(const QList<TonerRecord>& records) {
    QTableWidget* table = ui->tableWidget;
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->setColumnCount(3);
    // Made once and kept by the member, because setItemDelegate does not take ownership.
    if (!tonerDelegate) {
        tonerDelegate = std::make_unique<NoFocusDelegate>();
        table->setItemDelegate(tonerDelegate.get());
    }
    table->setStyleSheet(QStringLiteral("selection-background-color:white;"));
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setShowGrid(false);
    table->verticalHeader()->setDefaultSectionSize(30);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (const TonerRecord& record : records) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto* label = new QTableWidgetItem(tonerLabelText(record.tonerColor));
        label->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFlags(label->flags() & ~Qt::ItemIsSelectable);
        table->setItem(row, 0, label);

        // Negative readings count as 0, for the bar as well as for the percentage.
        int max = std::max(record.maxCapacity, 0);
        const int level = std::max(record.suppliesLevel, 0);
        if (max == 0 && level == 0) {
            // A range of 0 to 0 would turn the bar into a moving busy indicator; 0 of 100 draws it
            // empty.
            max = 100;
        }
        auto* holder = new QWidget;
        holder->setMinimumSize(100, 32);
        holder->setMaximumSize(220, 32);
        auto* layout = new QVBoxLayout(holder);
        auto* bar = new QProgressBar(this);
        bar->setRange(0, max);
        bar->setValue(level);
        bar->setStyleSheet(tonerStyleSheet(record.tonerColor));
        bar->setTextVisible(false);
        // The layout moves the bar from this window to holder, so it is deleted along with the
        // table row.
        layout->addWidget(bar);
        table->setCellWidget(row, 1, holder);

        auto* percent = new QLabel;
        percent->setMinimumWidth(40);
        // The product is taken in 64 bits, since a level of 30000000 times 100 would overflow an
        // int. Division truncates: 1500 of 6000 gives 25, 2 of 3 gives 66. max is still 0 here
        // when only the level is positive, hence the test.
        const long long value = max != 0 ? static_cast<long long>(level) * 100 / max : 0;
        percent->setText(QString::number(value) + QStringLiteral("%"));
        table->setCellWidget(row, 2, percent);
    }
}
