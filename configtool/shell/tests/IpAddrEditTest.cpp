/*
 * Drives IpAddrEdit, an address editor made of four one-part fields, through its own setters and
 * through simulated keys and mouse clicks, then checks its text, focus, signals and style sheet.
 * SetUp builds a fresh editor for each test and hands its parts to the fixture base, whose helpers
 * place the focus, type and run the shared scenarios. Text set by the program is kept as given,
 * while typed text is held to values up to 255 and moves the focus along.
 */
#include "shell/IpAddrEdit.h"
#include "shell/IpPartLineEdit.h"

#include "OctetFieldFixture.h"

#include <QFrame>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Binds the shared fixture to this editor's part class. The window, the octets_ array and the
// typing helpers come from the base; only the lookup of the widgets is done here.
class IpAddrEditTest : public OctetFieldFixture<IpPartLineEdit> {
protected:
    void SetUp() override {
        editor_ = new IpAddrEdit(&window_);
        addField(editor_, editor_->findChild<QWidget*>(QStringLiteral("frameIP")));
        for (int i = 0; i < 4; ++i) {
            // The object names count from 1 and the array from 0, so octets_[0] is txtIP1 and
            // octets_[3] is txtIP4. Renaming a part in the editor breaks this lookup.
            octets_[i] = editor_->findChild<IpPartLineEdit*>(QStringLiteral("txtIP%1").arg(i + 1));
            // A fatal failure in SetUp keeps the test body from running, so the tests may use
            // octets_ without checking for null.
            ASSERT_NE(octets_[i], nullptr);
        }
    }

    IpAddrEdit* editor_ = nullptr;
};

// A text from elsewhere is shown whole, so that what a page checks and sends is what the printer
// gave and the editor shows.
TEST_F(IpAddrEditTest, SetTextShowsTheGivenTextWhole) {
    struct Case {
        const char* given;
        const char* text;
    };
    // Missing parts come back empty but keep their periods: "1.2" fills two parts and reads
    // "1.2..", and an empty text reads "...". Surplus parts, leading zeros, blanks, letters and a
    // four-digit part survive, although typing would refuse them.
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"1.2", "1.2.."},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"010.1.1.1", "010.1.1.1"},
        {" 9.1.1.1", " 9.1.1.1"},
        {"abc", "abc..."},
        {"", "..."},
        {"1234.5.6.7", "1234.5.6.7"},
        {"1..3.", "1..3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        editor_->setText(QString::fromLatin1(c.given));
        EXPECT_EQ(editor_->text().toStdString(), c.text);
    }
}

TEST_F(IpAddrEditTest, TypingAnAddressMovesThroughTheParts) {
    focusOctet(0, QString());
    // No period is needed here: 192 and 168 are full at three digits, and each moves the focus on,
    // from part 0 to part 2.
    type(QStringLiteral("192168"));
    EXPECT_EQ(focusedOctet(), 2);
    // A lone 1 could still grow to 1x or 1xx, so here the period has to move the focus to the last
    // part.
    type(QStringLiteral("1.10"));
    EXPECT_EQ(editor_->text(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(focusedOctet(), 3);
}

TEST_F(IpAddrEditTest, TypingOverAnOldAddressReplacesEachPart) {
    editor_->setText(QStringLiteral("10.20.30.40"));
    focusOctet(0, QString());
    // Each full part selects the text of the next, so the 1 of 168 replaces 20 and the 2 of 255
    // replaces 30 instead of being added to them.
    type(QStringLiteral("192168255"));
    EXPECT_EQ(editor_->text(), QStringLiteral("192.168.255.40"));
    EXPECT_EQ(focusedOctet(), 3);
    // The untouched last part is selected as well, so a further digit would replace the 40.
    EXPECT_EQ(octets_[3]->selectedText(), QStringLiteral("40"));
}

TEST_F(IpAddrEditTest, AnAddressTypedOverAnotherGivesExactlyTheTypedAddress) {
    typeAddresses();
}

TEST_F(IpAddrEditTest, KeysSteerTheFocusAndRefuseValuesAbove255) {
    // After the name, a row gives the starting part, its text, the cursor (-1 for the end) and the
    // key, then the text that part must hold, the part with the focus and the cursor there. A part
    // moves on once no further digit can fit: 30 does, as 300 is above 255, but 25 waits, as 250
    // to 255 are still possible.
    const OctetKeyCase cases[] = {
        {"256 is dropped", 1, "25", -1, Qt::Key_6, "25", 1, 2},
        {"255 is taken and moves on, selecting the next part", 1, "25", -1, Qt::Key_5, "255", 2, 2},
        {"30 moves on", 1, "3", -1, Qt::Key_0, "30", 2, 2},
        {"25 waits for a third digit", 1, "2", -1, Qt::Key_5, "25", 1, 2},
        {"a digit in the front that makes 256 is dropped", 1, "56", 0, Qt::Key_2, "56", 1, 0},
        {"backspace in an empty first part stays", 0, "", -1, Qt::Key_Backspace, "", 0, 0},
        {"backspace at the start goes back", 2, "7", 0, Qt::Key_Backspace, "7", 1, 2},
        {"backspace in an empty part goes back", 2, "", -1, Qt::Key_Backspace, "", 1, 2},
        {"backspace inside the text deletes", 2, "17", -1, Qt::Key_Backspace, "1", 2, 1},
        {"left at the start goes back", 3, "9", 0, Qt::Key_Left, "9", 2, 2},
        {"left inside the text moves the cursor", 3, "9", -1, Qt::Key_Left, "9", 3, 0},
        {"right at the end goes on", 0, "10", -1, Qt::Key_Right, "10", 1, 0},
        {"right in the last part stays", 3, "10", -1, Qt::Key_Right, "10", 3, 2},
        {"period after text goes on, selecting the next part", 1, "1", -1, Qt::Key_Period, "1", 2, 2},
        {"a zero waits for the period", 1, "", -1, Qt::Key_0, "0", 1, 1},
        {"a digit after a zero is refused and stays in its octet", 1, "0", -1, Qt::Key_1, "0", 1, 1},
        {"a full part passes the digit on to the next, which it replaces", 1, "255", -1, Qt::Key_1, "255", 2,
         1},
        {"period in an empty part stays", 1, "", -1, Qt::Key_Period, "", 1, 0},
        {"period in the last part stays", 3, "1", -1, Qt::Key_Period, "1", 3, 1},
        {"letters are refused", 1, "1", -1, Qt::Key_A, "1", 1, 1},
    };
    pressKeys(cases);
}

TEST_F(IpAddrEditTest, ReportsChangesWithBlanksAroundAndEveryPressOnAPart) {
    // The spies record only what is emitted after they are made, so they come before the first
    // change.
    QSignalSpy changed(editor_, &IpAddrEdit::textchanged);
    QSignalSpy edited(editor_, &IpAddrEdit::textedited);
    QSignalSpy pressed(editor_, &IpAddrEdit::editClick);

    editor_->setText(QStringLiteral("10.0.0.1"));
    // One setText may report more than once, so only the last report is compared; last() needs a
    // list that is not empty.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral(" 10.0.0.1 "));
    // Text set by the program counts as changed but not as edited; only the key press below gives
    // an edited signal.
    EXPECT_TRUE(edited.isEmpty());

    focusOctet(3, QStringLiteral("1"));
    QTest::keyClick(octets_[3], Qt::Key_2);
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.last().at(0).toString(), QStringLiteral(" 10.0.0.12 "));

    // Either mouse button counts, on whichever part it lands, with one signal for each press.
    QTest::mouseClick(octets_[1], Qt::LeftButton);
    QTest::mouseClick(octets_[2], Qt::RightButton);
    EXPECT_EQ(pressed.size(), 2);
}

TEST_F(IpAddrEditTest, ReadOnlyAndDisabledPartsTakeNoInput) {
    editor_->setText(QStringLiteral("1.2.3.4"));
    editor_->setEditable(false);
    focusOctet(0, QStringLiteral("1"));
    // The key would make the part 15 if it were taken.
    QTest::keyClick(octets_[0], Qt::Key_5);
    EXPECT_EQ(editor_->text(), QStringLiteral("1.2.3.4"));

    // Made editable again first, so that the checks below see the effect of setEditEnabled alone.
    editor_->setEditable(true);
    editor_->setEditEnabled(false);
    for (IpPartLineEdit* part : octets_) {
        EXPECT_FALSE(part->isEnabled());
    }
    editor_->setEditEnabled(true);
    for (IpPartLineEdit* part : octets_) {
        EXPECT_TRUE(part->isEnabled());
    }
}

TEST_F(IpAddrEditTest, LooksChangeTheFrameBorder) {
    auto* frame = editor_->findChild<QFrame*>(QStringLiteral("frameIP"));
    ASSERT_NE(frame, nullptr);
    // Only the border rule at the start is pinned for the first look; the two later looks are
    // compared whole, so a changed blank or rule order fails them.
    EXPECT_TRUE(frame->styleSheet().startsWith(
        QStringLiteral("QFrame#frameIP{border:1px solid #A6B5B8 color red;border-radius:3px;}")));
    editor_->setSelectedStyle();
    EXPECT_EQ(
        frame->styleSheet(),
        QStringLiteral("QFrame#frameIP{border:1px solid #0000ff color red;border-radius:3px;}"
                       "QLineEdit{border:none;}"
                       "QLineEdit#txtIP1{border-top-left-radius:3px;border-bottom-left-radius:3px;}"
                       "QLineEdit#txtIP4{border-top-right-radius:3px;border-bottom-right-radius:3px;}"));
    // Disabling follows directly on the selected look, so this also shows that the blue border
    // gives way to the grey one.
    editor_->setEditEnabled(false);
    EXPECT_EQ(frame->styleSheet(),
              QStringLiteral("QFrame#frameIP{border:1px solid #A6B5B8 color red;border-radius:3px;}"
                             "QLineEdit{background-color:transparent;border:none;border-radius:0px}"
                             "QLineEdit#txtIP1{border-top-left-radius:3px;}"
                             "QLineEdit#txtIP4{border-top-right-radius:3px;}"));
}

TEST_F(IpAddrEditTest, EachPartTakesOnlyItsFormTypedPastedOrComposed) {
    enterPartTexts();
}

} // namespace
