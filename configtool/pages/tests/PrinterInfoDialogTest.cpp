// The printer information page: the toner rows it builds from the printer's device information.

#include "pages/PrinterInfoDialog.h"

#include "TonerRecords.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>

namespace {

TEST(PrinterInfoDialogTest, TonerPercentagesHoldForEveryCapacity) {
    struct Case {
        qint64 maxCapacity;
        qint64 suppliesLevel;
        const char* percent;
    };
    const Case cases[] = {
        {200, 150, "75%"},
        {3, 2, "66%"},
        // Large capacities: the level times 100 does not fit 32 bits.
        {100000000, 50000000, "50%"},
        {2147483647, 2147483647, "100%"},
        {2147483647, 21474837, "1%"},
        // Empty bars.
        {100, -5, "0%"},
        {0, 0, "0%"},
        {10, 20, "0%"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.suppliesLevel) + " of " + std::to_string(entry.maxCapacity));
        PrinterInfoDialog dialog;
        dialog.setDeviceInfo(
            QStringLiteral(R"({"model": "TX4460dn", "pageCount": 12, "tonerGroup": {"toners": [
            {"tonerColor": "black", "maxCapacity": %1, "suppliesLevel": %2}]}})")
                .arg(entry.maxCapacity)
                .arg(entry.suppliesLevel));
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        ASSERT_EQ(table->rowCount(), 8);
        QWidget* cell = table->cellWidget(7, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->findChild<QLabel*>()->text(), QLatin1String(entry.percent));
        const QProgressBar* bar = cell->findChild<QProgressBar*>();
        EXPECT_LE(bar->value(), bar->maximum());
    }
}

// A reply listing thousands of cartridges builds a row of widgets for the first few only, as the
// agent's status window does: the printer's reply does not decide how long the page takes to show.
TEST(PrinterInfoDialogTest, AnEndlessCartridgeListShowsItsFirstRows) {
    QStringList elements;
    for (int i = 0; i < 5000; ++i) {
        elements
            << QStringLiteral(R"({"tonerColor":"black","maxCapacity":100,"suppliesLevel":%1})").arg(i % 101);
    }
    PrinterInfoDialog dialog;
    dialog.setDeviceInfo(
        QStringLiteral(R"({"model": "TX4460dn", "pageCount": 12, "tonerGroup": {"toners": [%1]}})")
            .arg(elements.join(QLatin1Char(','))));
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    // The device rows and the page count come first.
    constexpr int kFixedRows = 7;
    ASSERT_EQ(table->rowCount(), kFixedRows + kMaxTonerRecords);
    for (int i = 0; i < kMaxTonerRecords; ++i) {
        QWidget* cell = table->cellWidget(kFixedRows + i, 1);
        ASSERT_NE(cell, nullptr) << i;
        EXPECT_EQ(cell->findChild<QProgressBar*>()->value(), i % 101) << i;
    }
}

} // namespace
