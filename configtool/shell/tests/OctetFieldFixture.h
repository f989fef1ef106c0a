#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>

// One key pressed in an octet of an address field, and where text, focus and cursor end up.
struct OctetKeyCase {
    const char* name;
    int octet;
    const char* text;
    int cursor; // -1: at the end
    Qt::Key key;
    const char* textAfter;
    int focusAfter;
    int cursorAfter; // in the octet that has the focus after the key
};

// An address field between two line edits in an active window, so that focus moves can be watched.
// A test's SetUp adds the field with addField and then fills octets_.
template <class Octet> class OctetFieldFixture : public ::testing::Test {
protected:
    void addField(QWidget* field) {
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(before_);
        layout->addWidget(field);
        after_ = new QLineEdit(&window_);
        layout->addWidget(after_);
        window_.show();
        QApplication::setActiveWindow(&window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }

    // Puts text into an octet and gives it the focus with the cursor at position (-1: the end).
    void focusOctet(int octet, const QString& text, int position = -1) {
        octets_[octet]->setText(text);
        octets_[octet]->setFocus(Qt::OtherFocusReason);
        octets_[octet]->setCursorPosition(position < 0 ? text.size() : position);
    }

    int focusedOctet() const {
        for (int i = 0; i < 4; ++i) {
            if (octets_[i]->hasFocus()) {
                return i;
            }
        }
        return -1;
    }

    // Types into whatever has the focus, key by key.
    static void type(const QString& keys) {
        for (const QChar c : keys) {
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        }
    }

    template <std::size_t N> void pressKeys(const OctetKeyCase (&cases)[N]) {
        for (const OctetKeyCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Neighbours hold two digits, so that a cursor put at their end is told from one at 0.
            for (Octet* octet : octets_) {
                octet->setText(QStringLiteral("12"));
            }
            focusOctet(c.octet, QString::fromLatin1(c.text), c.cursor);
            QTest::keyClick(octets_[c.octet], c.key);
            EXPECT_EQ(octets_[c.octet]->text().toStdString(), c.textAfter);
            ASSERT_EQ(focusedOctet(), c.focusAfter);
            EXPECT_EQ(octets_[c.focusAfter]->cursorPosition(), c.cursorAfter);
        }
    }

    QWidget window_;
    QLineEdit* before_ = new QLineEdit(&window_);
    QLineEdit* after_ = nullptr;
    std::array<Octet*, 4> octets_{};
};
