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
    // Whether the print-mode flags behind the mark were read; unknown, the mark says so instead.
    void setPrintModeKnown(bool known) { printModeKnown = known; }

private:
    void clearRows();
    void fillDefaultTable();
    void fillTable(const QList<TonerEntry>& toners);
    void addLabelRow(const QString& label);
    void setValue(int row, const QString& value);

    QString serverVersionCell() const;

    Ui::DialogPrintInformation* ui;
    bool printModeKnown = true;
};
