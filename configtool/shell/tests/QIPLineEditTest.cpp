/*
 * Drives an address field through its setText, key presses, typed and pasted text and mouse
 * clicks, and checks the text, focus, signal and message boxes that result. For each test, SetUp
 * builds a fresh field between two plain line edits and hands its four octet edits to the base
 * fixture, whose shared tables then run against them. Boxes the field raises are answered at once
 * and kept in boxes_, so a test can both wait for none and inspect the ones it caused.
 */
#include "shell/QIPLineEdit.h"
#include "shell/PressEventLineEdit.h"
#include "widgets/MessageBoxes.h"

#include "OctetFieldFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The field in an active window, its boxes answered unattended.
class QIPLineEditTest : public OctetFieldFixture<PressEventLineEdit> {
protected:
    void SetUp() override {
        field_ = new QIPLineEdit(&window_);
        addField(field_, field_);
        // The seven edits come back in child order, with the octets at indexes 0, 2, 4 and 6. A
        // changed count or creation order in the field would break this mapping.
        const auto edits = field_->findChildren<PressEventLineEdit*>();
        ASSERT_EQ(edits.size(), 7);
        for (int i = 0; i < 4; ++i) {
            octets_[i] = edits.at(i * 2);
        }
    }

    QIPLineEdit* field_ = nullptr;
    std::vector<qv::MessageBoxRequest> boxes_;
    // Declared after boxes_, so it is destroyed first and its lambda never writes to a vector that
    // is gone.
    qv::ScopedMessageBoxHandler answer_{[this](const qv::MessageBoxRequest& request) {
        boxes_.push_back(request);
        return 0;
    }};
};

TEST_F(QIPLineEditTest, SetTextTakesDottedAddressesAndRefusesTheRestWithABox) {
    struct Case {
        const char* given;
        bool taken;
    };
    const Case cases[] = {
        {"192.168.1.10", true},        {"010.1.1.1", false}, {"0.0.0.0", true},
        {"255.255.255.255", true},     {"00.0.0.0", false},  {"+1.2.3.4", false},
        {"\xEF\xBC\x91.2.3.4", false}, {"256.1.1.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},          {"", false},          {"a.b.c.d", false},
        {" 1.2.3.4", false},           {"1.2.3.4\n", false}, {"1.2.3.4 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A known address first: a refused text must leave it standing. The boxes are cleared
        // after this call, so only the call under test is counted.
        field_->setText(QStringLiteral("9.9.9.9"));
        boxes_.clear();
        field_->setText(QString::fromUtf8(c.given));
        if (c.taken) {
            EXPECT_EQ(field_->text().toStdString(), c.given);
            EXPECT_TRUE(boxes_.empty());
        } else {
            EXPECT_EQ(field_->text(), QStringLiteral("9.9.9.9"));
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes_[0].parent, field_);
            EXPECT_EQ(boxes_[0].title, QStringLiteral("登录"));
            EXPECT_EQ(boxes_[0].text, QStringLiteral("IP地址无效"));
            EXPECT_EQ(boxes_[0].buttons, QStringList{QStringLiteral("确定")});
        }
    }
}

TEST_F(QIPLineEditTest, OctetsAndTheContainersOwnTextAreSeparate) {
    EXPECT_EQ(field_->text(), QStringLiteral("..."));
    // The cast selects QLineEdit's own setText, which is not virtual; without it the call would go
    // to the field's version and fill the octets.
    static_cast<QLineEdit*>(field_)->setText(QStringLiteral("192.168.0.1"));
    EXPECT_EQ(field_->text(), QStringLiteral("..."));
    field_->setText(QStringLiteral("10.0.0.2"));
    EXPECT_EQ(static_cast<QLineEdit*>(field_)->text(), QStringLiteral("192.168.0.1"));
}

TEST_F(QIPLineEditTest, KeysSteerTheFocusBetweenOctets) {
    // The octets not under test hold "12", so a cursor of 2 after a move means the end and 0 the
    // start. In the row with 255, the 1 lands in the next octet: cursor 1 shows that it replaced
    // "12" instead of being added to it.
    const OctetKeyCase cases[] = {
        {"third digit completes 192 and moves on, selecting the next octet", 1, "19", -1, Qt::Key_2, "192", 2,
         2},
        {"third digit in the last octet stays", 3, "19", -1, Qt::Key_2, "192", 3, 3},
        {"zero after 25 completes 250 and moves on", 1, "25", -1, Qt::Key_0, "250", 2, 2},
        {"256 is refused and waits", 1, "25", -1, Qt::Key_6, "25", 1, 2},
        {"a zero waits for the period", 1, "", -1, Qt::Key_0, "0", 1, 1},
        {"a digit after a zero is refused and stays in its octet", 1, "0", -1, Qt::Key_1, "0", 1, 1},
        {"second digit waits", 1, "1", -1, Qt::Key_2, "12", 1, 2},
        {"a full octet passes the digit on to the next, which it replaces", 0, "255", -1, Qt::Key_1, "255", 1,
         1},
        {"left at the start goes back", 2, "7", 0, Qt::Key_Left, "7", 1, 2},
        {"left in the first octet stays", 0, "7", 0, Qt::Key_Left, "7", 0, 0},
        {"right at the end goes on", 1, "7", -1, Qt::Key_Right, "7", 2, 0},
        {"backspace at the start goes back", 2, "7", 0, Qt::Key_Backspace, "7", 1, 2},
        {"backspace in an empty octet goes back", 3, "", -1, Qt::Key_Backspace, "", 2, 2},
        {"backspace inside the text deletes", 3, "17", -1, Qt::Key_Backspace, "1", 3, 1},
        {"period after text goes on, selecting the next octet", 0, "10", -1, Qt::Key_Period, "10", 1, 2},
        {"period in an empty octet stays", 0, "", -1, Qt::Key_Period, "", 0, 0},
    };
    pressKeys(cases);
}

// Tab leaves the field forwards from any octet, Backtab backwards.
TEST_F(QIPLineEditTest, TabAndBacktabLeaveTheFieldFromAnyOctet) {
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        for (int octet = 0; octet < 4; ++octet) {
            SCOPED_TRACE(std::to_string(key) + " in octet " + std::to_string(octet));
            focusOctet(octet, QStringLiteral("1"));
            QTest::keyClick(octets_[octet], key);
            EXPECT_TRUE((key == Qt::Key_Tab ? after_ : before_)->hasFocus());
        }
    }
}

// For example, in 1921681.10 the digits 192 and 168 fill their octets and move on by themselves,
// while the lone 1 needs the period.
TEST_F(QIPLineEditTest, AnAddressTypedOverAnotherGivesExactlyTheTypedAddress) {
    typeAddresses();
}

TEST_F(QIPLineEditTest, ReportsLeftPressesOnTheContainer) {
    QSignalSpy clicked(field_, &QIPLineEdit::clicked);
    QTest::mouseClick(field_, Qt::RightButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_TRUE(clicked.isEmpty());
    QTest::mouseClick(field_, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    ASSERT_EQ(clicked.size(), 1);
    // The signal's second argument is the widget that was pressed, here the field itself.
    EXPECT_EQ(clicked.at(0).at(1).value<QWidget*>(), field_);
}

// Typed 256 leaves 25, as only the last key is refused; pasted or composed, it is refused whole
// and the part stays empty.
TEST_F(QIPLineEditTest, EachPartTakesOnlyItsFormTypedPastedOrComposed) {
    enterPartTexts();
}

} // namespace
