/*
 * Shows a tab widget with titles of very different lengths and checks that its own tab bar gives
 * them one size.
 */
#include "widgets/CustomTabWidget.h"
#include "widgets/CustomTabbar.h"

#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(CustomTabWidgetTest, EveryTabIs110By30WhateverItsText) {
    CustomTabWidget tabs;
    ASSERT_NE(dynamic_cast<CustomTabbar*>(tabs.tabBar()), nullptr);
    EXPECT_EQ(tabs.tabBar()->parent(), &tabs);
    for (const char* title :
         {"网络", "防火墙配置", "a much longer page title than the tab could ever show"}) {
        tabs.addTab(new QWidget, QString::fromUtf8(title));
    }
    // Three tabs of 110 need 330 pixels, so at 800 the bar has no reason to shrink them.
    tabs.resize(800, 300);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    for (int i = 0; i < tabs.count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs.tabBar()->tabRect(i).size(), QSize(110, 30));
    }
}

} // namespace
