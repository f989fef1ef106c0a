// The agent's status window driven with the keyboard alone: Tab walks it as it reads (printers,
// toner levels, the status log, 立即刷新, 清空日志) and leaves the toner table, whose rows held it
// cell by cell.

#include "Status.h"

#include "TabWalk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

namespace {

TEST(AgentKeyboardWalkTest, TabWalksTheStatusWindowInReadingOrder) {
    Status window;
    // Two cartridges: two rows of the toner table.
    window.showTonerInfo(QStringLiteral(R"({"tonerGroup":{"toners":[)"
                                        R"({"tonerColor":"black","maxCapacity":100,"suppliesLevel":40},)"
                                        R"({"tonerColor":"cyan","maxCapacity":100,"suppliesLevel":70}]}})"),
                         true);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* printers = window.findChild<QWidget*>(QStringLiteral("listView"));
    ASSERT_NE(printers, nullptr);
    printers->setFocus(Qt::TabFocusReason);
    // Once round, back to the printers.
    const std::vector<std::string> expected{"tableWidget", "textEdit", "pushButton", "pushButton_2",
                                            "listView"};
    EXPECT_EQ(tabWalk(expected.size()), expected);
}

} // namespace
