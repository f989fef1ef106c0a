#include "widgets/PushButton.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A page's click handler: it finds its record through the button that sent the click.
class Page : public QObject {
public:
    void onDeleteClicked() {
        if (auto* button = qobject_cast<PushButton*>(sender())) {
            clickedRecord = button->recordId;
        }
    }
    QString clickedRecord;
};

TEST(PushButtonTest, ClickHandlerReadsTheRecordBackFromTheSender) {
    QWidget page;
    auto* button = new PushButton(QStringLiteral("删除"), &page);
    EXPECT_EQ(button->text(), QStringLiteral("删除"));
    EXPECT_TRUE(button->tag.isEmpty());
    EXPECT_TRUE(button->recordId.isEmpty());
    button->recordId = QStringLiteral("rule-7");

    Page handler;
    QObject::connect(button, &QPushButton::clicked, &handler, &Page::onDeleteClicked);
    // qobject_cast needs the button's own meta-object.
    EXPECT_STREQ(button->metaObject()->className(), "PushButton");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(handler.clickedRecord, QStringLiteral("rule-7"));
}

} // namespace
