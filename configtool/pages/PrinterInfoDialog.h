#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include "TonerRecords.h"

namespace Ui {
class DialogPrintInformation;
}

// One toner of the printer's device information.
using TonerEntry = TonerRecord;

// The page "打印机信息": what is known of the connected printer, read-only.
class PrinterInfoDialog : public QDialog {
    Q_OBJECT

public:
    explicit PrinterInfoDialog(QWidget* parent = nullptr);
    ~PrinterInfoDialog() override;

    // The printer's device information JSON; empty: only what the login session holds.
    void setDeviceInfo(const QString& deviceInformation);

    static QString tonerLevelLabel(const QString& colour);
    static QString tonerIdLabel(const QString& colour);
    static QString tonerBarStyle(const QString& colour);
    // The session's server version with its print-port mark: "(T)" RAW port, "(C)" compatibility.
    static QString markedServerVersion();

private:
    void clearRows();
    void fillDefaultTable();
    void fillTable(const QList<TonerEntry>& toners);
    void addLabelRow(const QString& label);
    void setValue(int row, const QString& value);

    Ui::DialogPrintInformation* ui;
};
