#pragma once

#include "LogQuery.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QStandardItemModel;
class QTableView;

namespace qv::logs {
enum class LogFileKind;
}

// What the four log windows share: the date range, the search and export against the printer or
// the local databases, and the table that pages through the rows 20 at a time.
class LogView : public QWidget {
    Q_OBJECT

public:
    ~LogView() override;

    // The widgets of a view's form that the shared code drives; absent ones stay null.
    struct Widgets {
        QDateTimeEdit* begin = nullptr;
        QDateTimeEdit* end = nullptr;
        QPushButton* searchButton = nullptr;
        QPushButton* exportButton = nullptr;
        QTableView* table = nullptr;
        QPushButton* firstPage = nullptr;
        QPushButton* previousPage = nullptr;
        QPushButton* nextPage = nullptr;
        QPushButton* lastPage = nullptr;
        QPushButton* changePage = nullptr;
        QSpinBox* pageSpin = nullptr;
        QLineEdit* pageEdit = nullptr;
        QLabel* pageLabel = nullptr;
        QPushButton* localSearch = nullptr;
    };

    // The printer's address, the middle part of the default file name until the first search.
    void setHost(const QString& host) { keyText = host; }
    // Empties the view for server (false) or local-database use.
    void resetView(bool localMode);
    void showPage(int page);

    int parseResult(const QByteArray& text, QString& message);
    int parseLegacyResult(const QByteArray& text, QString& message);

    void searchLog();
    void searchLocalLog();
    void exportLog();
    void exportLocalLog();
    void exportCachedRows();
    void exportLegacyCsv(const QString& folder);

    void writeCsv(const QString& path, const QList<QVariant>& list);
    void writeXlsx(const QString& path, const QList<QVariant>& list);

    int logType() const { return logType_; }
    bool isLocal() const { return local; }
    int page() const { return currentPage; }
    const QList<QVariant>& shownRows() const { return rows; }
    const QList<QVariant>& exportedRows() const { return exportRows; }
    QString key() const { return keyText; }
    QStandardItemModel* tableModel() const { return model; }

protected:
    explicit LogView(int logType, QWidget* parent);

    // After the form is set up.
    void initView(const Widgets& widgets);
    void showEvent(QShowEvent* event) override;

    // The keyword the queries send; the view's filter field, empty where it has none.
    virtual QString keyword() const { return QString(); }
    // What keyText becomes after a search or an export.
    virtual QString keyTextAfterQuery() const { return QString(); }
    virtual QString middlePart() const { return keyText; }
    virtual void resetFilter() {}
    virtual QString windowTitleFor(bool localMode) const = 0;
    virtual QString resultText(int code) const = 0;
    // The names the operation hook is told; null: not told.
    virtual const char* searchOperation(bool localMode) const;
    virtual const char* exportOperation(bool localMode) const;
    virtual QString filePrefix() const = 0;
    virtual QString legacyHeader() const { return QString(); }
    virtual bool processesEventsBeforeSearch() const { return true; }
    // Whether the search button enables the buttons before a local search.
    virtual bool enablesBeforeLocal() const { return true; }

    // A reply of the older result shape with its HTTP status.
    void handleLegacyReply(int statusCode, const QString& reply);
    void box(int icon, const QString& title, const QString& text, bool standardOk = false);
    void emitStopLogout();
    // Restarts the idle lock; the local flows leave it alone unless evenLocal.
    void emitStartLogout(bool evenLocal = false);
    void emitLogout();

    QString keyText;
    QList<QVariant> rows;
    QList<QVariant> exportRows;
    int currentPage = 1;
    bool local = false;
    QStandardItemModel* model = nullptr;
    Widgets w;

private slots:
    void on_searchButton_clicked();
    void on_exportButton_clicked();
    void on_firstPageButton_clicked();
    void on_lastPageButton_clicked();
    void on_nextPageButton_clicked();
    void on_endPageButton_clicked();
    void on_changePageButton_clicked();
    void on_pushButton_local_search_clicked();

private:
    void showDefaultDays();
    QString query(bool toPrinter) const;
    // The local database's answer to the view's query; the view is local from here on.
    int queryLocal(std::string& result);
    int pageTotal() const { return qv::logs::pageCount(rows.size()); }
    void goToPage(int page);
    void setButtons(bool enabled);
    // Clicks and keys given while a query blocked the window wait in the queue, and would start it
    // again once the buttons are back: they are dropped.
    void dropInputGivenMeanwhile();
    void showRows();
    void showNoRows();
    // The search's handling of a code of 0 or above; true when the buttons are to be enabled.
    bool judgeSearch(int code, const std::string& result);
    void judgeExport(int code, const std::string& result, qv::logs::LogFileKind kind, const QString& path);
    // The forms are laid out wider than a 1280-pixel screen: the first time the view opens as a
    // window it is brought within its screen.
    void fitOnScreen();
    bool fitted = false;
    // The save dialog; false when cancelled.
    bool askTarget(QString& path, qv::logs::LogFileKind& kind);
    void writeFile(qv::logs::LogFileKind kind, const QString& path, const QList<QVariant>& list);
    void record(const char* operation, int code);
    void logoutAfterInvalidToken(const QString& title, int code);

    int logType_;
};
