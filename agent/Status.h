#pragma once

#include "PrinterContext.h"
#include "TonerRecords.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QModelIndex;
class QStandardItem;
class QStandardItemModel;
class NoFocusDelegate;

namespace Ui {
class Status;
}

// The printer status window: the printers the agent knows, the selected printer's supplies and its
// status history (kept in the printer contexts, so it outlives the window's views of it). Closing
// the window only hides it.
class Status : public QWidget {
    Q_OBJECT

public:
    static constexpr int PrinterIdRole = Qt::UserRole + 1;
    // The most cartridges the toner table shows: the reader keeps no more, whatever the reply lists.
    static constexpr int kMaxTonerRows = kMaxTonerRecords;

    explicit Status(QWidget* parent = nullptr);
    ~Status() override;

    // The display text of a status code; codes outside the table get a default text.
    static QString getStatusText(int code);
    static QString tonerLabelText(const QString& color);
    static QString tonerStyleSheet(const QString& color);

    void showTonerInfo(const QString& tonerText, bool supportToner);
    void appendPrinterStatus(const QString& printerName, const PrinterStatusRecord& record);

    int currentPrinterRow() const { return currentRow; }

signals:
    void refreshPrinterStatus(QStringList list, bool now);
    void startListen(bool ifStart);
    void stopListen(bool ifStop);
    void showSystemTray();
    void hideSystemTray();
    void systemTrayShowText(QString printer, QStringList info);
    void sigUpdatePrinterStatus(QString printerName);
    void showAddPrinter();

public slots:
    void onPrinterStatusChanged(QString printerName, QStringList status);
    // A poll that found the printer's link in use: no codes to record.
    void onPrinterBusy(QString printerName);
    void onAddPrinter(QString printerName);
    void onAddUSBPrinter(QString printerName, QString printerID);
    void onRemovePrinter(QString printerName);

private slots:
    void slotPrinterStatus(const QModelIndex& index);
    void slotListViewtip(const QModelIndex& index);
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void addPrinter_menu();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A refresh's answer came: the buttons are free again.
    void refreshEnded();
    void fillTonerTable(const QList<TonerRecord>& records);
    void clearTonerView();
    void addEntry(QStandardItem* item, const QString& key);
    // Rebuilds the pane for one row; the caller holds mutex when it must.
    void selectRow(int row);
    void appendBlock(const PrinterStatusRecord& record);

    std::unique_ptr<Ui::Status> ui;
    QStandardItemModel* model = nullptr;
    std::unique_ptr<NoFocusDelegate> tonerDelegate;
    int currentRow = -1;
    QMutex mutex;
};
