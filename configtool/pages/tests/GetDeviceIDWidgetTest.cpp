// The device identification widget shows the code it is given.

#include "GetDeviceIDWidget.h"

#include <gtest/gtest.h>

#include <QLabel>

TEST(GetDeviceIDWidgetTest, ShowsTheLastCodeGiven) {
    GetDeviceIDWidget widget;
    auto* value = widget.findChild<QLabel*>(QStringLiteral("label_2"));
    EXPECT_EQ(value->text(), QStringLiteral("TextLabel"));
    widget.setDeviceId(QStringLiteral("QMV-0042"));
    EXPECT_EQ(value->text(), QStringLiteral("QMV-0042"));
    widget.setDeviceId(QString());
    EXPECT_TRUE(value->text().isEmpty());
}
