/*
 * Fills a two-column, read-only table with what is known of the printer. setDeviceInfo() is the
 * way in: it parses the JSON, takes the toners from it, empties the table, builds the rows and
 * then writes the values by row number. Without usable JSON it shows the session's values instead.
 * Row numbers are fixed by the order in which fillDefaultTable() and fillTable() append, so both
 * must change together with setDeviceInfo(). setPrintModeKnown() only stores its flag and has to
 * be called before setDeviceInfo() to show in the table.
 */
#include "PrinterInfoDialog.h"

#include "ui_PrinterInfoDialog.h"

#include "LoginContext.h"
#include "SetwrightApp.h"
#include "widgets/NoFocusDelegate.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>

namespace {

// %1 colours the filled part and %2 adds a declaration to the last block, where it must be empty
// or complete. That block repeats the QProgressBar selector, so its 2px border wins over the 1px
// one above.
QString barStyle(const char* chunk, const char* lastBlockEnd) {
    return QStringLiteral(
               "QProgressBar {   border: 1px solid grey;   border-radius: 5px;   background-color: "
               "#FFFFFF;}QProgressBar::chunk {   background-color: %1;   width: 1px;}QProgressBar {   "
               "border: 2px solid grey;   border-radius: 5px;   text-align: center;%2}")
        .arg(QLatin1String(chunk), QLatin1String(lastBlockEnd));
}

} // namespace

PrinterInfoDialog::PrinterInfoDialog(QWidget* parent) : QDialog(parent), ui(new Ui::DialogPrintInformation) {
    ui->setupUi(this);
    QTableWidget* table = ui->tableWidget;
    table->setColumnCount(2);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    auto* delegate = new NoFocusDelegate();
    // setItemDelegate() does not take ownership, so the table is made the parent and deletes the
    // delegate with itself.
    delegate->setParent(table);
    table->setItemDelegate(delegate);
    table->setShowGrid(false);
    table->setColumnWidth(1, 400);
    table->setColumnWidth(0, 200);
    table->setMinimumWidth(620);
    table->setMinimumHeight(420);
    table->setFrameShape(QFrame::NoFrame);
    table->setStyleSheet(QStringLiteral("background-color:rgba(0,0,0,0)"));
    table->setSelectionMode(QAbstractItemView::NoSelection);
}

PrinterInfoDialog::~PrinterInfoDialog() {
    delete ui;
}

namespace {

// The colour's entry among the known ones, written in small letters or with a capital first
// letter; -1 for any other text.
int colourIndex(const QString& colour) {
    // The order is shared with the labels arrays in tonerLevelLabel() and tonerIdLabel(), which
    // are indexed by the result. A new colour needs an entry at the same place in all three, and a
    // higher loop bound below.
    static const char* const colours[] = {"magenta", "yellow", "black", "cyan", "red"};
    const QString name = colour.toLower();
    // "magenta" and "Magenta" pass; "MAGENTA" equals neither form and gives -1.
    if (colour != name && colour != name.left(1).toUpper() + name.mid(1)) {
        return -1;
    }
    for (int i = 0; i < 5; ++i) {
        if (name == QLatin1String(colours[i])) {
            return i;
        }
    }
    return -1;
}

// A whole JSON number as the printer sent it, beyond 32 bits too (a page count grows for years);
// anything else reads as 0. A double holds every whole number up to 2^53 exactly.
qint64 wholeCount(const QJsonValue& value) {
    constexpr double kExact = 9007199254740992.0;
    const double number = value.toDouble(0);
    // The range is tested before the cast, because converting a double that does not fit in qint64
    // is undefined. The cast back then catches fractions: 12.5 becomes 12, which differs, so the
    // result is 0.
    if (!value.isDouble() || number < -kExact || number > kExact ||
        static_cast<double>(static_cast<qint64>(number)) != number) {
        return 0;
    }
    return static_cast<qint64>(number);
}

} // namespace

QString PrinterInfoDialog::tonerLevelLabel(const QString& colour) {
    const QString labels[] = {tr("品红墨盒剩余量:"), tr("黄色墨盒剩余量:"), tr("黑色墨盒剩余量:"),
                              tr("青色墨盒剩余量:"), tr("红色墨盒剩余量:")};
    // An unknown colour gets an empty label; fillTable() still adds its row and bar.
    const int index = colourIndex(colour);
    return index < 0 ? QString() : labels[index];
}

QString PrinterInfoDialog::tonerIdLabel(const QString& colour) {
    const QString labels[] = {tr("品红墨盒ID:"), tr("黄色墨盒ID:"), tr("黑色墨盒ID:"), tr("青色墨盒ID:"),
                              tr("红色墨盒ID:")};
    const int index = colourIndex(colour);
    return index < 0 ? QString() : labels[index];
}

// Compares the spelling exactly, in small letters. Any other text returns an empty style, which
// leaves the bar without one of its own.
QString PrinterInfoDialog::tonerBarStyle(const QString& colour) {
    if (colour == QLatin1String("magenta"))
        return barStyle("#E4007F", "");
    if (colour == QLatin1String("yellow"))
        return barStyle("#FFFF00", "");
    if (colour == QLatin1String("black"))
        return barStyle("#000000", "color:#ffffff");
    if (colour == QLatin1String("cyan"))
        return barStyle("#00FFFF", "");
    if (colour == QLatin1String("red"))
        return barStyle("#FF0000", "");
    return QString();
}

QString PrinterInfoDialog::markedServerVersion() {
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    if (!context) {
        return QString();
    }
    QString text = context->serverVersion();
    // The RAW port is tested first, so with both flags set only "(T)" appears.
    if (context->isRawPortOpen()) {
        text += QStringLiteral("(T)");
    } else if (context->isCompatibilityMode()) {
        text += QStringLiteral("(C)");
    }
    return text;
}

// While the flags are unknown no "(T)" or "(C)" is shown, as its absence would also say something
// about the mode; the bare version is followed by "(打印模式未能读取)".
QString PrinterInfoDialog::serverVersionCell() const {
    if (printModeKnown) {
        return markedServerVersion();
    }
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    return (context ? context->serverVersion() : QString()) + QStringLiteral("(") + tr("打印模式未能读取") +
           QStringLiteral(")");
}

void PrinterInfoDialog::clearRows() {
    // The count is taken once, since rowCount() shrinks with each removal and a loop tested
    // against it would stop halfway. Row 0 is removed each time because the rest move up.
    const int rows = ui->tableWidget->rowCount();
    for (int i = 0; i < rows; ++i) {
        ui->tableWidget->removeRow(0);
    }
}

void PrinterInfoDialog::addLabelRow(const QString& label) {
    QTableWidget* table = ui->tableWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    auto* name = new QTableWidgetItem(label);
    name->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name->setFlags(Qt::NoItemFlags | Qt::ItemIsEnabled);
    // The value item is created empty right away, because setValue() writes into an existing item.
    // Both items are enabled only, so neither can be edited or selected.
    auto* value = new QTableWidgetItem();
    value->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    value->setFlags(Qt::NoItemFlags | Qt::ItemIsEnabled);
    table->setItem(row, 0, name);
    table->setItem(row, 1, value);
}

// The row must come from addLabelRow(). Toner rows carry a widget in column 1 and no item, so
// item() would return null there.
void PrinterInfoDialog::setValue(int row, const QString& value) {
    ui->tableWidget->item(row, 1)->setText(value);
}

// Appends an empty row 0 and the captions as rows 1 to 5, so the table must be empty beforehand
// for the numbers used with setValue() to fit.
void PrinterInfoDialog::fillDefaultTable() {
    addLabelRow(QString());
    for (const QString& label :
         {tr("机型镜像版本:"), tr("型号:"), tr("安全固件版本:"), tr("MAC地址:"), tr("网络协议:")}) {
        addLabelRow(label);
    }
}

// The page count becomes row 6 and the toners start at row 7, after every row that setDeviceInfo()
// addresses by number.
void PrinterInfoDialog::fillTable(const QList<TonerEntry>& toners) {
    fillDefaultTable();
    addLabelRow(tr("打印页数记数:"));
    QTableWidget* table = ui->tableWidget;
    // Taken by value, so that the figures can be adjusted without touching the caller's list.
    for (TonerEntry toner : toners) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto* name = new QTableWidgetItem(tonerLevelLabel(toner.tonerColor));
        name->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        name->setFlags(Qt::NoItemFlags | Qt::ItemIsEnabled);
        table->setItem(row, 0, name);
        toner.suppliesLevel = qMax(0, toner.suppliesLevel);
        toner.maxCapacity = qMax(0, toner.maxCapacity);
        // Negative figures have just become 0. With nothing known on either side the bar shows 0
        // of 100, which also keeps the division below from dividing by zero.
        if (toner.maxCapacity == 0 && toner.suppliesLevel == 0) {
            toner.maxCapacity = 100;
        }
        // Figures that contradict each other are shown as empty: 120 of 100, or 50 of 0, both
        // become 0 of 100. From here on the capacity is at least 1.
        if (toner.maxCapacity < toner.suppliesLevel) {
            toner.suppliesLevel = 0;
            toner.maxCapacity = 100;
        }
        auto* cell = new QWidget();
        cell->setMinimumSize(100, 34);
        cell->setMaximumSize(220, 38);
        auto* layout = new QHBoxLayout(cell);
        auto* bar = new QProgressBar(cell);
        bar->setRange(0, toner.maxCapacity);
        bar->setValue(toner.suppliesLevel);
        bar->setStyleSheet(tonerBarStyle(toner.tonerColor));
        bar->setTextVisible(false);
        // Widened before multiplying, since a level above 21474836 times 100 would overflow 32
        // bits. The division rounds down: 2 of 3 shows 66%.
        auto* percent = new QLabel(
            QString::number(qint64{toner.suppliesLevel} * 100 / toner.maxCapacity) + QLatin1Char('%'), cell);
        percent->setMinimumWidth(40);
        layout->addWidget(bar, 0, Qt::AlignVCenter);
        layout->addWidget(percent, 0, Qt::AlignVCenter);
        // The table takes ownership of the cell, and with it the bar and the percent label.
        table->setCellWidget(row, 1, cell);
    }
}

void PrinterInfoDialog::setDeviceInfo(const QString& deviceInformation) {
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    if (deviceInformation.isEmpty()) {
        clearRows();
        fillDefaultTable();
        if (context) {
            // A value the login could not read says so, rather than pass for the printer's empty one.
            const SetwrightApp* app = SetwrightApp::instance();
            const QString unread = tr("未能读取");
            // Without the application object there is no record of a failed read, so the session's
            // values are shown as they are.
            const bool versions = app == nullptr || app->versionRead();
            const bool device = app == nullptr || app->deviceInfoRead();
            setValue(1, versions ? context->firmwareModuleVersion : unread);
            setValue(2, device ? context->printerModel() : unread);
            setValue(3, versions ? serverVersionCell() : unread);
            setValue(4, device ? context->deviceMac() : unread);
            setValue(5, device ? context->firmwareVersion() : unread);
        }
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(deviceInformation.toUtf8(), &error);
    // The fallback calls this method with an empty text, which takes the first branch and returns,
    // so it goes no deeper than one call.
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        // An answer that cannot be read says nothing of this printer.
        setDeviceInfo(QString());
        return;
    }
    const QJsonObject info = document.object();
    // Read before the table is cleared; the number of toners decides how many rows follow the
    // fixed ones.
    const QList<TonerEntry> toners = readTonerRecords(info);
    clearRows();
    fillTable(toners);
    // This value comes from the session even when the JSON is good; the version in row 3 does too.
    setValue(1, context ? context->firmwareModuleVersion : QString());
    setValue(2, info.value(QLatin1String("model")).toString());
    setValue(3, serverVersionCell());
    setValue(4, info.value(QLatin1String("mac")).toString());
    setValue(5, info.value(QLatin1String("netProtocol")).toString());
    // A missing, fractional or non-numeric count shows as 0.
    setValue(6, QString::number(wholeCount(info.value(QLatin1String("pageCount")))));
}
