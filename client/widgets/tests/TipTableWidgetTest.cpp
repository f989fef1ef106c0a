/*
 * Checks when a table shows an item's full text as a tool tip: when the text is wider than its
 * column, measured in the item's font. The fixture shows a table with a narrow and a wide column,
 * and the tests enter items through the signal or the slot and then read the global QToolTip. As
 * that state is shared, tests for hiding first make sure a tip is up.
 */
#include "widgets/TipTableWidget.h"

#include "MarkupTexts.h"

#include <QApplication>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

class TipTableWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        table_.setRowCount(2);
        table_.setColumnCount(2);
        table_.setColumnWidth(0, 60);
        table_.setColumnWidth(1, 400);
        table_.setItem(0, 0,
                       new QTableWidgetItem(QStringLiteral("a long text that cannot fit sixty pixels")));
        table_.setItem(0, 1, new QTableWidgetItem(QStringLiteral("fits")));
        table_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table_));
    }

    // QToolTip hides after a short delay, so this waits instead of checking once.
    static bool tipHidden() {
        return QTest::qWaitFor([] { return !QToolTip::isVisible(); });
    }

    TipTableWidget table_;
};

TEST_F(TipTableWidgetTest, TracksTheMouse) {
    EXPECT_TRUE(table_.testAttribute(Qt::WA_MouseTracking));
}

TEST_F(TipTableWidgetTest, ShowsTheWholeTextOfAnItemWiderThanItsColumn) {
    // Emitting the signal, where the other tests call the slot, also proves that the two are
    // connected.
    emit table_.itemEntered(table_.item(0, 0));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), table_.item(0, 0)->text());
}

TEST_F(TipTableWidgetTest, EnteringAFittingItemOrAnEmptyCellHidesTheTip) {
    table_.slotItemEnter(table_.item(0, 0));
    ASSERT_TRUE(QToolTip::isVisible());
    table_.slotItemEnter(table_.item(0, 1));
    EXPECT_TRUE(tipHidden());

    table_.slotItemEnter(table_.item(0, 0));
    ASSERT_TRUE(QToolTip::isVisible());
    table_.slotItemEnter(nullptr);
    EXPECT_TRUE(tipHidden());
}

TEST_F(TipTableWidgetTest, MeasuresTheTextInTheItemsOwnFont) {
    auto* item = new QTableWidgetItem(QStringLiteral("WWWWWW"));
    table_.setItem(1, 0, item);
    // Leaves two pixels beyond the text's width, so it just fits in the default font.
    table_.setColumnWidth(0, QFontMetrics(item->font()).horizontalAdvance(item->text()) + 2);
    table_.slotItemEnter(item);
    EXPECT_TRUE(tipHidden());

    QFont large = item->font();
    // The column keeps its width, so only measuring with the item's new font finds the text too
    // wide.
    large.setPointSize(large.pointSize() * 3);
    item->setFont(large);
    table_.slotItemEnter(item);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("WWWWWW"));
}

// Cells hold printer replies and log rows: a tip shows their characters, not markup made of them.
TEST_F(TipTableWidgetTest, ShowsATextThatLooksLikeMarkupAsItStands) {
    for (const QString& markup : markupLikeTexts()) {
        const QString text = markup + QStringLiteral(" and more than sixty pixels of text");
        SCOPED_TRACE(text.toStdString());
        auto* item = new QTableWidgetItem(text);
        // The table owns the item and deletes the one it replaces from the previous round.
        table_.setItem(1, 0, item);
        table_.slotItemEnter(item);
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(shownByAutoText(QToolTip::text()), text);
    }
}

} // namespace
