/*
 * Runs a log window: it builds a query from the chosen days, has the printer or a local database
 * answer it, and shows the rows by pages or writes them to a file. A search fills rows through
 * judgeSearch and parseResult, and showPage draws one page of them; an export parses its answer
 * into exportRows and leaves the shown page alone. The flag local is set before each query and
 * selects the texts, the cell contents and the idle-lock handling. initView must run before
 * anything that touches the widgets or the model, and resetView then gives the table its columns.
 */
#include "LogView.h"

#include "FacadeCall.h"

#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "FileDialogs.h"
#include "GlobalError.h"
#include "LogColumns.h"
#include "LogFileWriter.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDebug>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTextStream>

#include <algorithm>

using namespace qv::logs;

namespace {

QString tr_(const char* text) {
    return QCoreApplication::translate("LogView", text);
}

bool speaksProtocol2() {
    return protocolVersion == QLatin1String(kProtocolVersion2);
}

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

void attachCalendar(QDateTimeEdit* edit, QWidget* owner) {
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // QDateTimeEdit accepts a calendar widget only while the popup is on, so this comes before
    // setCalendarWidget.
    edit->setCalendarPopup(true);
    auto* calendar = new QCalendarWidget(owner);
    edit->setCalendarWidget(calendar);
    // Paging the calendar moves the date along; a day the month lacks keeps the date.
    QObject::connect(calendar, &QCalendarWidget::currentPageChanged, edit, [edit](int year, int month) {
        const QDate date(year, month, edit->date().day());
        if (date.isValid()) {
            edit->setDate(date);
        }
    });
}

// Swallows the mouse, wheel and key input addressed to one view.
class InputSwallower : public QObject {
public:
    explicit InputSwallower(QWidget* view) : view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            // A filter on the application sees the events of objects of all kinds, so isWidgetType
            // must hold before the cast. isAncestorOf leaves out the view itself, hence the
            // separate comparison, and widgets in another window, so a dialog opened over the view
            // still gets its input.
            return watched->isWidgetType() &&
                   (watched == view_ || view_->isAncestorOf(static_cast<QWidget*>(watched)));
        default:
            return false;
        }
    }

private:
    QWidget* view_;
};

} // namespace

LogView::LogView(int logType, QWidget* parent) : QWidget(parent), logType_(logType) {}

LogView::~LogView() {
    // setModel does not take ownership and the model has no parent, so the view frees it. It is
    // still null if initView never ran, which delete accepts.
    delete model;
}

// The edits choose days: each holds noon, a time that every day has. With the time of the moment,
// a day whose first hour is skipped by daylight saving could not be chosen during that hour.
void LogView::showDefaultDays() {
    const QTime noon(12, 0);
    // With both end days counted whole by buildLogQuery, 180 days back through today makes a range
    // of 181 days.
    w.begin->setDateTime(QDateTime(QDate::currentDate().addDays(-180), noon));
    w.end->setDateTime(QDateTime(QDate::currentDate(), noon));
}

// Keeps a copy of the pointers, not the widgets themselves, which must live as long as the view
// uses them. Only localSearch and pageSpin are tested for null throughout; a form without pageSpin
// must supply pageEdit, because resetView and showPage then use it unchecked.
void LogView::initView(const Widgets& widgets) {
    w = widgets;
    attachCalendar(w.begin, this);
    attachCalendar(w.end, this);
    showDefaultDays();
    for (QPushButton* button : {w.firstPage, w.previousPage, w.nextPage, w.lastPage, w.changePage}) {
        button->setEnabled(false);
    }
    model = new QStandardItemModel();
    w.table->setModel(model);
    w.pageLabel->setText(QStringLiteral("/0页"));
    if (w.localSearch != nullptr) {
        w.localSearch->hide();
    }
    if (w.pageSpin != nullptr) {
        w.pageSpin->setRange(0, 0);
    }
    // Return in the page number goes there, as 跳转 does.
    QLineEdit* const pageField = w.pageSpin != nullptr ? w.pageSpin->findChild<QLineEdit*>() : w.pageEdit;
    if (pageField != nullptr) {
        // click() does nothing on a disabled button, so Return has no effect while there are no
        // pages to go to.
        connect(pageField, &QLineEdit::returnPressed, w.changePage, &QPushButton::click);
    }
    // Rows of one line each: a printer's text of any length costs a page no more than a short one.
    QHeaderView* rowHeader = w.table->verticalHeader();
    rowHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowHeader->setDefaultSectionSize(w.table->fontMetrics().height() + 8);
    w.table->setWordWrap(false);
}

void LogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A view embedded in another widget leaves the flag unset and can still be fitted if it later
    // opens as a window. Once set, the flag keeps later shows from overriding the size the user
    // chose.
    if (isWindow() && !fitted) {
        fitted = true;
        fitOnScreen();
    }
}

void LogView::fitOnScreen() {
    const QScreen* shownOn = screen();
    if (shownOn == nullptr) {
        return;
    }
    const QRect area = shownOn->availableGeometry();
    // Room for the frame and title bar the window manager adds around the window.
    const QSize frame(16, 48);
    // The size is cut to the screen less the frame, then raised again to the minimum sizes, which
    // win even on a smaller screen. A 1400x800 window on a 1280x720 area becomes 1264x672 if its
    // minimums allow that.
    const QSize fitting =
        size().boundedTo(area.size() - frame).expandedTo(minimumSize()).expandedTo(minimumSizeHint());
    if (fitting == size() && area.contains(frameGeometry())) {
        return;
    }
    resize(fitting);
    // Centres the window with its frame, counted from the area's own corner, as a second screen
    // need not start at 0. The max keeps the top left corner, and so the title bar, on the screen
    // when the minimum size is larger than the area.
    move(area.left() + std::max(0, (area.width() - fitting.width() - frame.width()) / 2),
         area.top() + std::max(0, (area.height() - fitting.height() - frame.height()) / 2));
}

void LogView::resetView(bool localMode) {
    if (w.pageSpin != nullptr) {
        w.pageSpin->setValue(0);
    } else {
        w.pageEdit->clear();
    }
    w.pageLabel->setText(QStringLiteral("/0页"));
    for (QPushButton* button : {w.firstPage, w.previousPage, w.nextPage, w.lastPage, w.changePage}) {
        button->setEnabled(false);
    }
    // clear() drops the columns and header texts along with the items, so both are set again
    // below.
    model->clear();
    // The rows of a search belong to the login that made it.
    rows.clear();
    exportRows.clear();
    currentPage = 1;
    const QVector<LogColumn> columns = viewColumns(logType_);
    model->setColumnCount(columns.size());
    QStringList titles;
    for (const LogColumn& column : columns) {
        // translate() expects UTF-8 source text, hence the conversion; the temporary bytes last
        // until the call is done.
        titles << tr_(column.title.toUtf8().constData());
    }
    model->setHorizontalHeaderLabels(titles);
    resetFilter();
    showDefaultDays();
    // Short columns fit their texts; the long ones stay for the user to size.
    QHeaderView* header = w.table->horizontalHeader();
    for (int c = 0; c < columns.size(); ++c) {
        const CellRule rule = columns[c].rule;
        const bool longText = rule == CellRule::Text && (columns[c].key == QLatin1String("name") ||
                                                         columns[c].key == QLatin1String("event") ||
                                                         columns[c].key == QLatin1String("errorInfo"));
        // A section must exist before its mode can be set, so this has to follow setColumnCount.
        header->setSectionResizeMode(c, longText ? QHeaderView::Interactive : QHeaderView::ResizeToContents);
    }
    local = localMode;
    setWindowTitle(windowTitleFor(localMode));
}

// Draws the given page from rows, but takes the state of the previous and next buttons from
// currentPage, so callers set currentPage to the same page first, as goToPage and showRows do.
void LogView::showPage(int page) {
    const int n = rows.size();
    const int total = pageTotal();
    w.previousPage->setEnabled(currentPage != 1);
    w.nextPage->setEnabled(currentPage != total);
    const int first = (page - 1) * kRowsPerPage;
    // The last page is shorter: page 3 of 45 rows has first = 40 and gets 5 table rows, filled
    // from rows 40 to 44. A page past the end gives a negative count, which becomes 0.
    model->setRowCount(qMax(0, qMin(n - first, kRowsPerPage)));
    if (w.pageSpin != nullptr) {
        // This first setValue is held to the old range, which is 0 to 0 before a search has found
        // rows. The one after setRange puts the page in for good, once the new range admits it.
        w.pageSpin->setValue(page);
        w.pageSpin->setRange(1, total);
        w.pageSpin->setValue(page);
    } else {
        w.pageEdit->setText(QString::number(page));
    }
    const QVector<LogColumn> columns = viewColumns(logType_);
    for (int i = first; i < qMin(page * kRowsPerPage, n); ++i) {
        for (int c = 0; c < columns.size(); ++c) {
            const QString text = cellText(columns[c], rows.at(i), local);
            // The cell displays what shownCellText returns, while the unshortened text stays with
            // the item under kWholeTextRole. setItem hands the item to the model, which deletes
            // the one it replaces.
            auto* item = new QStandardItem(shownCellText(text));
            item->setData(text, kWholeTextRole);
            model->setItem(i - first, c, item);
        }
    }
}

// Writes straight into rows: success replaces them and an empty result clears them, while a
// refused or unreadable answer leaves the rows of the last search in place, and with them the
// shown page.
int LogView::parseResult(const QByteArray& text, QString& message) {
    return parseLogResult(text, message, rows);
}

int LogView::parseLegacyResult(const QByteArray& text, QString& message) {
    return parseLegacyLogResult(text, message, rows);
}

QString LogView::query(bool toPrinter) const {
    // The local databases keep only the print and the user behaviour logs.
    const int type = toPrinter || logType_ == PrintLog ? logType_ : int(UserLog);
    // The key follows logType_ even when a local query sends UserLog instead. The two still agree,
    // because only PrintLog has a key of its own.
    return buildLogQuery(type, w.begin->date(), w.end->date(), keywordKeyFor(logType_), keyword(), toPrinter);
}

const char* LogView::searchOperation(bool) const {
    return "queryLog";
}

const char* LogView::exportOperation(bool) const {
    return "exportLog";
}

// Paging ------------------------------------------------------------------------------------------

void LogView::goToPage(int page) {
    // The page is not checked here, so callers must pass one from 1 to pageTotal(). It is stored
    // first because showPage reads currentPage for its buttons.
    currentPage = page;
    emitStopLogout();
    if (speaksProtocol2()) {
        showPage(currentPage);
    }
    // The idle lock runs again in local mode too: a page turn is the user's activity.
    emitStartLogout(true);
}

void LogView::on_firstPageButton_clicked() {
    goToPage(1);
}

void LogView::on_lastPageButton_clicked() {
    // Steps back one page; going to the end is on_endPageButton_clicked. There is no lower bound
    // here, so it must not be reachable on page 1.
    goToPage(currentPage - 1);
}

void LogView::on_nextPageButton_clicked() {
    goToPage(currentPage + 1);
}

void LogView::on_endPageButton_clicked() {
    goToPage(pageTotal());
}

void LogView::on_changePageButton_clicked() {
    emitStopLogout();
    // toInt gives 0 for text that is not a number, such as the blank showNoRows puts there, and so
    // leads to the warning. Without rows pageTotal() is 0 and no number passes.
    const int page = w.pageSpin != nullptr ? w.pageSpin->value() : w.pageEdit->text().toInt();
    if (page > 0 && page <= pageTotal()) {
        goToPage(page);
        return;
    }
    // The lock was stopped above and is restarted before the box, so a box left open does not hold
    // it off.
    emitStartLogout(true);
    box(QMessageBox::Warning, tr_("警告"), tr_("请输入正确页数！"));
}

// Buttons -----------------------------------------------------------------------------------------

void LogView::dropInputGivenMeanwhile() {
    InputSwallower swallower(this);
    qApp->installEventFilter(&swallower);
    // Delivers what has queued up, with the filter eating clicks and keys meant for this view.
    // Paints, timers and a window close still take effect, so the window or the login may have
    // ended by the time this returns.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&swallower);
}

void LogView::setButtons(bool enabled) {
    w.searchButton->setEnabled(enabled);
    w.exportButton->setEnabled(enabled);
}

void LogView::on_searchButton_clicked() {
    if (local) {
        if (enablesBeforeLocal()) {
            // Running the events here lets the buttons be repainted before the local query
            // occupies the thread.
            setButtons(true);
            QCoreApplication::processEvents();
        }
        searchLocalLog();
        return;
    }
    // Disabled before events are processed, so that a second click handled in between cannot start
    // another search.
    setButtons(false);
    if (processesEventsBeforeSearch()) {
        QCoreApplication::processEvents();
    }
    if (speaksProtocol2()) {
        searchLog();
    } else {
        setButtons(true);
    }
}

// Local mode goes before the protocol check. Under an older protocol there is an export only where
// the subclass gives a legacyHeader, and the user then picks a folder, because exportLegacyCsv
// makes up the file name itself.
void LogView::on_exportButton_clicked() {
    if (local) {
        setButtons(true);
        exportLocalLog();
    } else if (speaksProtocol2()) {
        exportLog();
    } else if (!legacyHeader().isEmpty()) {
        FileDialogRequest request;
        request.kind = FileDialogRequest::ExistingDirectory;
        request.parent = this;
        request.caption = tr_("请选择保存文件位置");
        request.start = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        const FileDialogAnswer answer = FileDialogs::show(request);
        if (!answer.path.isNull()) {
            exportLegacyCsv(answer.path);
        }
    }
}

void LogView::on_pushButton_local_search_clicked() {
    // The switch lasts: the search and export buttons use the local database from here on, until
    // resetView(false) or a direct call of searchLog or exportLog.
    local = true;
    searchLocalLog();
    setButtons(true);
}

// Search ------------------------------------------------------------------------------------------

void LogView::showRows() {
    // The previous and next buttons are left out because showPage sets them from currentPage.
    for (QPushButton* button : {w.firstPage, w.lastPage, w.changePage}) {
        button->setEnabled(true);
    }
    w.pageLabel->setText(QStringLiteral("/%1页").arg(pageTotal()));
    currentPage = 1;
    showPage(1);
}

void LogView::showNoRows() {
    w.pageLabel->setText(QStringLiteral("/0页"));
    if (w.pageSpin != nullptr) {
        // The range goes first: the minimum of 1 left by showPage would otherwise turn the 0 into
        // 1.
        w.pageSpin->setRange(0, 0);
        w.pageSpin->setValue(0);
    } else {
        w.pageEdit->setText(QStringLiteral(" "));
    }
    model->setRowCount(0);
    for (QPushButton* button : {w.firstPage, w.previousPage, w.nextPage, w.lastPage, w.changePage}) {
        button->setEnabled(false);
    }
}

void LogView::searchLog() {
    // The text is built while the edits hold what the user chose; dropInputGivenMeanwhile and the
    // boxes may let events run later.
    const QString text = query(true);
    keyText = keyTextAfterQuery();
    qDebug() << "searchLog:" << text;
    // Set before the answer is judged, because judgeSearch picks the operation name by it and
    // emitStartLogout would leave the idle lock stopped in local mode.
    local = false;
    emitStopLogout();
    // The query and what it tells are one action, input dropped meanwhile included.
    qv::PrinterAction action;
    const qv::CallWindow from(this);
    // The shared pointer is held across the call, so the context stays alive even if the session
    // is replaced or dropped while the query waits.
    const QSharedPointer<LoginContext> context = session();
    std::string result;
    const int code = LogFacade(context).queryLog(context->token(), text, result);
    dropInputGivenMeanwhile();
    // Closed meanwhile, as without the query: the session goes on.
    if (code < 0 && qv::closedDuringCall(this)) {
        setButtons(true);
        return;
    }
    // A negative code means there was no usable answer, so the login ends. Codes of 0 and above
    // come from the printer and go to judgeSearch.
    if (code < 0) {
        emitLogout();
        box(QMessageBox::Critical, QStringLiteral("查询日志"), connectionErrorText());
        setButtons(true);
        return;
    }
    judgeSearch(code, result);
    setButtons(true);
}

int LogView::queryLocal(std::string& result) {
    const QString text = query(false);
    keyText = keyTextAfterQuery();
    local = true;
    QString answer;
    SetwrightApp* app = SetwrightApp::instance();
    // Without an application object the code is -1, which judgeSearch and judgeExport report like
    // any other code that is not 0. Only the print log has its own database query; the other types
    // share the user log's.
    const int code = app == nullptr         ? -1
                     : logType_ == PrintLog ? app->queryLocalPrintLog(text, answer)
                                            : app->queryLocalUserLog(text, answer);
    result = answer.toStdString();
    dropInputGivenMeanwhile();
    return code;
}

// Nothing on the local path disables the buttons, so they need enabling only where judgeSearch
// asks for it.
void LogView::searchLocalLog() {
    std::string result;
    const int code = queryLocal(result);
    if (judgeSearch(code, result)) {
        setButtons(true);
    }
}

// Works in a fixed order: the code is recorded whatever it is, 10007 ends the login, any other
// code but 0 is shown as an error, and only 0 has its result text parsed. Both searches come
// through here, so local must be right beforehand.
bool LogView::judgeSearch(int code, const std::string& result) {
    record(searchOperation(local), code);
    if (!local) {
        qDebug() << "searchLog,response.resultCode:" << code;
    }
    if (code == 10007) {
        logoutAfterInvalidToken(tr_("日志查询"), code);
        return false;
    }
    if (code != 0) {
        emitStartLogout();
        box(QMessageBox::Critical, tr_("日志查询"), resultText(code), true);
        return false;
    }
    if (!local) {
        qDebug() << "searchLog,response:" << QString::fromStdString(result);
    }
    QString message;
    // Fills rows as a side effect, which showRows then pages through; message goes to the debug
    // log only, and the boxes below use fixed texts.
    const int outcome = parseResult(resultBytes(result), message);
    qDebug() << message;
    // Comes before the boxes so that the idle lock runs while one is open. After a local search it
    // does nothing, since that search did not stop the lock.
    emitStartLogout();
    switch (outcome) {
    case Refused:
    case Unreadable:
        box(QMessageBox::Critical, tr_("日志查询"), qv::GlobalError::resultString(-1));
        return true;
    case NoRows:
        box(QMessageBox::Information, tr_("日志查询"), tr_("未查询到数据！"));
        showNoRows();
        return true;
    default:
        showRows();
        return false;
    }
}

void LogView::handleLegacyReply(int statusCode, const QString& reply) {
    // -2 is reported as a timeout and any other status but 200, say 404, as a connection error;
    // the reply is parsed only for 200.
    if (statusCode == -2) {
        box(QMessageBox::Critical, tr_("日志查询"), tr_("操作超时！"));
    } else if (statusCode != 200) {
        box(QMessageBox::Critical, tr_("日志查询"), connectionErrorText());
    } else {
        QString message;
        const int outcome = parseLegacyResult(reply.toUtf8(), message);
        qDebug() << message;
        if (outcome == Refused || outcome == Unreadable) {
            box(QMessageBox::Critical, tr_("日志查询"), qv::GlobalError::resultString(-1));
        } else if (outcome == NoRows) {
            box(QMessageBox::Information, tr_("日志查询"), tr_("未查询到数据！"));
        } else {
            showRows();
        }
    }
    setButtons(true);
}

// Export ------------------------------------------------------------------------------------------

bool LogView::askTarget(QString& path, LogFileKind& kind) {
    FileDialogRequest request;
    request.parent = this;
    request.caption = tr_("请选择保存文件位置");
    // The offered name carries the time to the second, so exports made at different seconds are
    // offered different names.
    request.start = filePrefix() + QLatin1Char('-') + middlePart() + QLatin1Char('-') +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    request.nameFilters = QStringList{tr_("表格文件(*.xlsx)"), tr_("CSV文件(*.csv)")};
    const FileDialogAnswer answer = FileDialogs::show(request);
    // When this returns false, path and kind are not assigned, so callers must leave without
    // reading them.
    if (answer.path.isEmpty()) {
        return false;
    }
    path = answer.path;
    // The format follows the filter chosen in the dialog, not an ending typed into the name; a
    // filter text without ".xlsx" means CSV.
    kind = answer.selectedFilter.contains(QLatin1String(".xlsx")) ? LogFileKind::Xlsx : LogFileKind::Csv;
    return true;
}

void LogView::exportLog() {
    QString path;
    LogFileKind kind;
    // Asking before anything else means a cancelled export sends no query and changes neither
    // local nor keyText. The offered name therefore uses the keyText from before this export's
    // query.
    if (!askTarget(path, kind)) {
        setButtons(true);
        return;
    }
    local = false;
    setButtons(false);
    if (processesEventsBeforeSearch()) {
        QCoreApplication::processEvents();
    }
    const QString text = query(true);
    keyText = keyTextAfterQuery();
    qDebug() << "searchLog:" << text;
    emitStopLogout();
    qv::PrinterAction action;
    const qv::CallWindow from(this);
    const QSharedPointer<LoginContext> context = session();
    std::string result;
    const int code = LogFacade(context).exportLog(context->token(), text, result);
    dropInputGivenMeanwhile();
    if (code >= 0) {
        // The outcome is judged while action and from are still in scope, so the boxes shown there
        // belong to the same action as the call.
        judgeExport(code, result, kind, path);
    } else if (!qv::closedDuringCall(this)) {
        // A view closed meanwhile is left as without the export: the session goes on.
        emitLogout();
        box(QMessageBox::Critical, QStringLiteral("导出日志"), connectionErrorText());
    }
    setButtons(true);
}

void LogView::exportLocalLog() {
    QString path;
    LogFileKind kind;
    if (!askTarget(path, kind)) {
        setButtons(true);
        return;
    }
    std::string result;
    // Queries the database afresh instead of writing the shown rows, so days or a filter changed
    // since the last search count. This also makes the view local before judgeExport reads the
    // flag.
    const int code = queryLocal(result);
    judgeExport(code, result, kind, path);
}

void LogView::judgeExport(int code, const std::string& result, LogFileKind kind, const QString& path) {
    record(exportOperation(local), code);
    qDebug() << "searchLog,response.resultCode:" << code;
    if (code == 10007) {
        logoutAfterInvalidToken(local ? tr_("日志查询") : tr_("日志导出"), code);
        return;
    }
    if (code != 0) {
        emitStartLogout();
        box(QMessageBox::Critical, local ? tr_("日志查询") : tr_("日志导出"), resultText(code), true);
        return;
    }
    qDebug() << "searchLog,response:" << QString::fromStdString(result);
    QString message;
    QList<QVariant> answered;
    // Parsed into a list of its own, not through parseResult, so rows and the page on screen stay
    // as they are. exportRows changes only on success or on an empty result; a refusal keeps the
    // earlier ones.
    const int outcome = parseLogResult(resultBytes(result), message, answered);
    emitStartLogout();
    switch (outcome) {
    case Refused:
    case Unreadable:
        // A refusal is the printer's no, never an empty log.
        box(QMessageBox::Critical, tr_("日志导出"), qv::GlobalError::resultString(-1));
        setButtons(true);
        return;
    case NoRows:
        exportRows.clear();
        box(QMessageBox::Information, tr_("日志导出"), tr_("未查询到数据！"));
        setButtons(true);
        return;
    default:
        exportRows = answered;
        writeFile(kind, path, exportRows);
    }
}

// Writes the rows left by the last search without a new query, so days changed since then have no
// effect on the file.
void LogView::exportCachedRows() {
    if (rows.isEmpty()) {
        box(QMessageBox::Information, tr_("日志导出"), tr_("未查询到数据！"));
        return;
    }
    QString path;
    LogFileKind kind;
    if (askTarget(path, kind)) {
        writeFile(kind, path, rows);
    }
}

void LogView::exportLegacyCsv(const QString& folder) {
    const QString path =
        folder + QLatin1Char('/') + filePrefix() + QLatin1Char('-') + middlePart() + QLatin1Char('-') +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".csv");
    QFile file(path);
    // WriteOnly empties a file that already has this name, and Text turns line ends into the
    // platform's form. The stream below is a temporary that flushes at the end of its statement,
    // while the file is still open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qDebug() << "Error: Failed to create text file.";
        box(QMessageBox::Critical, tr_("日志导出"), tr_("日志文件创建失败！"));
        return;
    }
    // The older protocol exports nothing but the header of its log.
    QTextStream(&file) << legacyHeader() << '\n';
}

void LogView::writeCsv(const QString& path, const QList<QVariant>& list) {
    writeFile(LogFileKind::Csv, path, list);
}

void LogView::writeXlsx(const QString& path, const QList<QVariant>& list) {
    writeFile(LogFileKind::Xlsx, path, list);
}

// Exports of queried and of cached rows, and the two fixed-format writers, meet here, so the log
// type and the local flag reach writeLogFile the same way for all of them.
void LogView::writeFile(LogFileKind kind, const QString& path, const QList<QVariant>& list) {
    writeLogFile(this, kind, path, logType_, list, local);
}

// Helpers -----------------------------------------------------------------------------------------

void LogView::record(const char* operation, int code) {
    // Callers pass the code before judging it, so failed operations are recorded with their codes
    // too.
    SetwrightApp* app = SetwrightApp::instance();
    if (operation != nullptr && app != nullptr) {
        app->recordOperation(operation, code, QString());
    }
}

void LogView::box(int icon, const QString& title, const QString& text, bool standardOk) {
    // The login ended while the action waited: it has gone back to the login dialog already. Or the
    // user closed the window meanwhile: the action is for no one.
    if (qv::PrinterAction::sessionEnded() || qv::closedDuringCall(this)) {
        return;
    }
    qv::MessageBoxRequest request;
    // icon must hold a QMessageBox::Icon value, as the cast does not check it.
    request.icon = static_cast<QMessageBox::Icon>(icon);
    request.parent = this;
    request.title = title;
    request.text = text;
    // QPlatformTheme is the context of Qt's own button texts, so standardOk gives the OK of an
    // ordinary Qt message box; otherwise the button uses the view's translation.
    request.buttons =
        QStringList{standardOk ? QCoreApplication::translate("QPlatformTheme", "OK") : tr_("确定")};
    qv::MessageBoxes::show(request);
}

void LogView::logoutAfterInvalidToken(const QString& title, int code) {
    // The window is hidden first, so it is gone even when the check below returns early. Otherwise
    // the user is told why before the login ends.
    hide();
    // A login that ended while the query waited (the idle lock falling due) has gone back to the
    // login dialog already: nothing of it speaks over that dialog.
    if (const SetwrightApp* app = SetwrightApp::instance(); app != nullptr && !app->loginLasts()) {
        return;
    }
    box(QMessageBox::Critical, title, resultText(code), true);
    emitLogout();
}

void LogView::emitStopLogout() {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        emit app->stopLogout();
    }
}

void LogView::emitStartLogout(bool evenLocal) {
    // Local searches and exports do not stop the idle lock, so by default there is nothing to
    // restart for them. Page turns stop it in local mode too and therefore pass evenLocal as true.
    if (SetwrightApp* app = SetwrightApp::instance(); app != nullptr && (evenLocal || !local)) {
        app->restartIdleLock();
    }
}

void LogView::emitLogout() {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->endLogin();
    }
}
