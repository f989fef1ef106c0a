#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(MessageBoxesTest, HandlerAnswersInPlaceOfTheBoxAndIsRestoredAfterItsScope) {
    std::vector<qv::MessageBoxRequest> seen;
    {
        qv::ScopedMessageBoxHandler outer([&](const qv::MessageBoxRequest& r) {
            seen.push_back(r);
            return 1;
        });
        {
            qv::ScopedMessageBoxHandler inner([](const qv::MessageBoxRequest&) { return 0; });
            EXPECT_EQ(qv::MessageBoxes::show({QMessageBox::Question, nullptr, "t", "x", {"是", "否"}}), 0);
        }
        EXPECT_EQ(qv::MessageBoxes::show({QMessageBox::Warning, nullptr, "网络配置", "y", {"确定"}}), 1);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("网络配置"));
    EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(qv::MessageBoxes::setHandler({}));
}

// Without a handler a real modal box opens; the answer is the index of the button pressed.
TEST(MessageBoxesTest, RealBoxReturnsTheIndexOfThePressedButton) {
    for (int wanted : {0, 1}) {
        SCOPED_TRACE(wanted);
        QString title;
        // Presses the wanted button as soon as the modal box is up.
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            presser.stop();
            title = box->windowTitle();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == (wanted == 0 ? QStringLiteral("是") : QStringLiteral("否"))) {
                    button->click();
                }
            }
        });
        presser.start(10);
        EXPECT_EQ(
            qv::MessageBoxes::show({QMessageBox::Question, nullptr, "删除规则", "删除？", {"是", "否"}}),
            wanted);
        EXPECT_EQ(title, QStringLiteral("删除规则"));
    }
}

} // namespace
