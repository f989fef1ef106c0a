// Quintrel's upgrade tab driven with the keyboard alone: Tab walks its controls as they read, the
// partition table first, and leaves the table with rows for the package field rather than moving
// from cell to cell.

#include "QuintrelTestSupport.h"

#include "DeviceLink.h"
#include "MainWindow.h"
#include "PackageBuilder.h"
#include "UpgradeTableWidget.h"

#include "widgets/MessageBoxes.h"

#include "TabWalk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include <string>
#include <vector>

namespace {

class QuintrelKeyboardWalkTest : public PackageTest {};

TEST_F(QuintrelKeyboardWalkTest, TabWalksTheUpgradeTabInReadingOrder) {
    // No printer: the tab shows what it does not know and says nothing until asked.
    DeviceLink::instance()->setLinkSettings({});
    BoundPrinter bound({}, true, QStringLiteral("0509"));
    ASSERT_TRUE(writeShippedToolConfig(bound.programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG),
                                       builder_->publicKey()));
    qv::ScopedMessageBoxHandler boxes([](const qv::MessageBoxRequest&) { return 0; });
    // The window's status line, which the tab writes to, for this test.
    struct StatusLine {
        StatusLine() { statusLabel = &label; }
        ~StatusLine() { statusLabel = nullptr; }
        QLabel label;
    } status;
    UpgradeTableWidget tab;
    tab.show();
    QApplication::setActiveWindow(&tab);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
    auto* table = tab.findChild<QTableWidget*>(QStringLiteral("PartitionTableWidget"));
    ASSERT_NE(table, nullptr);
    // Rows as a package and a printer fill them.
    table->setRowCount(2);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("%1.%2").arg(row).arg(column)));
        }
    }
    table->setCurrentCell(0, 0);
    table->setFocus(Qt::TabFocusReason);
    // Once round, back to the table.
    const std::vector<std::string> expected{"FileLineEdit",  "SelectFileButton", "fereshButton",
                                            "UpgradeButton", "ResetPushButton",  "PartitionTableWidget"};
    EXPECT_EQ(tabWalk(expected.size()), expected);
}

} // namespace
