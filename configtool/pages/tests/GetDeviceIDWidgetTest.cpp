// The device identification widget shows the code it is given.

#include "GetDeviceIDWidget.h"

#include "widgets/tests/MarkupTexts.h"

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

// The code comes from the printer: a text that looks like markup shows as it stands.
TEST(GetDeviceIDWidgetTest, ShowsACodeThatLooksLikeMarkupAsItStands) {
    GetDeviceIDWidget widget;
    auto* value = widget.findChild<QLabel*>(QStringLiteral("label_2"));
    for (const QString& code : markupLikeTexts()) {
        widget.setDeviceId(code);
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
        EXPECT_EQ(value->text(), code);
    }
}
