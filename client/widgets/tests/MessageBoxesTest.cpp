#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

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

// Runs act once on the first modal box that comes up while presser runs.
void onceABoxIsUp(QTimer& presser, const std::function<void(QMessageBox*)>& act) {
    QObject::connect(&presser, &QTimer::timeout, [&presser, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) {
            presser.stop();
            act(box);
        }
    });
}

// Without a handler a real modal box opens; the answer is the index of the button pressed.
TEST(MessageBoxesTest, RealBoxReturnsTheIndexOfThePressedButton) {
    for (int wanted : {0, 1}) {
        SCOPED_TRACE(wanted);
        QString title;
        // Presses the wanted button as soon as the modal box is up.
        QTimer presser;
        onceABoxIsUp(presser, [&](QMessageBox* box) {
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

// What ends while a box is open takes its question with it: a button chosen afterwards answers
// nothing, and the next box answers again.
TEST(MessageBoxesTest, ABoxCancelledWhileOpenAnswersMinusOneWhateverIsChosenAfter) {
    const qv::MessageBoxRequest question{
        QMessageBox::Question, nullptr, "确认网络配置？", "是否进行网络配置?", {"是", "否"}};
    QTimer presser;
    onceABoxIsUp(presser, [](QMessageBox* box) {
        qv::MessageBoxes::cancelOpen();
        // The caller would close it; the click comes first.
        box->buttons().first()->click();
    });
    presser.start(10);
    EXPECT_EQ(qv::MessageBoxes::show(question), -1);

    {
        qv::ScopedMessageBoxHandler late([](const qv::MessageBoxRequest&) {
            qv::MessageBoxes::cancelOpen();
            return 0;
        });
        EXPECT_EQ(qv::MessageBoxes::show(question), -1);
    }
    qv::ScopedMessageBoxHandler yes([](const qv::MessageBoxRequest&) { return 0; });
    EXPECT_EQ(qv::MessageBoxes::show(question), 0);
}

} // namespace
