#include "widgets/MessageBoxes.h"

#include "MarkupTexts.h"

#include <QApplication>
#include <QLabel>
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

// Hands the modal box to the action once, as soon as it is up.
class WhenTheBoxShows {
public:
    explicit WhenTheBoxShows(std::function<void(QMessageBox*)> action) {
        QObject::connect(&poll_, &QTimer::timeout, [this, action] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll_.stop();
                action(box);
            }
        });
        poll_.start(10);
    }

private:
    QTimer poll_;
};

// Without a handler a real modal box opens; the answer is the index of the button pressed.
TEST(MessageBoxesTest, RealBoxReturnsTheIndexOfThePressedButton) {
    for (int wanted : {0, 1}) {
        SCOPED_TRACE(wanted);
        QString title;
        WhenTheBoxShows presser([&](QMessageBox* box) {
            title = box->windowTitle();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == (wanted == 0 ? QStringLiteral("是") : QStringLiteral("否"))) {
                    button->click();
                }
            }
        });
        EXPECT_EQ(
            qv::MessageBoxes::show({QMessageBox::Question, nullptr, "删除规则", "删除？", {"是", "否"}}),
            wanted);
        EXPECT_EQ(title, QStringLiteral("删除规则"));
    }
}

// A box's text is often built around a printer's reply or a file's content: it shows as it stands.
TEST(MessageBoxesTest, RealBoxShowsItsTextAsPlainText) {
    for (const QString& text : markupLikeTexts()) {
        SCOPED_TRACE(text.toStdString());
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        WhenTheBoxShows closer([&](QMessageBox* box) {
            format = box->textFormat();
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            shown = label->textFormat() == Qt::PlainText ? label->text() : shownByAutoText(label->text());
            box->buttons().first()->click();
        });
        qv::MessageBoxes::show({QMessageBox::Warning, nullptr, "打印机", "型号：" + text, {"确定"}});
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(shown, "型号：" + text);
    }
}

// What ends while a box is open takes its question with it: a button chosen afterwards answers
// nothing, and the next box answers again.
TEST(MessageBoxesTest, ABoxCancelledWhileOpenAnswersMinusOneWhateverIsChosenAfter) {
    const qv::MessageBoxRequest question{
        QMessageBox::Question, nullptr, "确认网络配置？", "是否进行网络配置?", {"是", "否"}};
    WhenTheBoxShows presser([](QMessageBox* box) {
        qv::MessageBoxes::cancelOpen();
        // The caller would close it; the click comes first.
        box->buttons().first()->click();
    });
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
