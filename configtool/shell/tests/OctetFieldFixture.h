#pragma once

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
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
    // frame: where a click on the field's frame lands.
    void addField(QWidget* field, QWidget* frame) {
        container_ = field;
        frame_ = frame;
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

    // How a person enters the field before typing.
    enum class Way { SetFocus, Tab, ClickOnFrame, DoubleClickOnFirst };

    void enterField(Way way) {
        switch (way) {
        case Way::SetFocus:
            container_->setFocus(Qt::OtherFocusReason);
            break;
        case Way::Tab:
            before_->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(before_, Qt::Key_Tab);
            break;
        case Way::ClickOnFrame:
            QTest::mouseClick(frame_, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
            break;
        case Way::DoubleClickOnFirst:
            after_->setFocus(Qt::OtherFocusReason);
            QTest::mouseDClick(octets_[0], Qt::LeftButton);
            break;
        }
    }

    QString octetTexts() const {
        QStringList texts;
        for (const Octet* octet : octets_) {
            texts.append(octet->text());
        }
        return texts.join(QLatin1Char('.'));
    }

    // An address typed as people type it (with or without the period after a full octet) into the
    // field, entered each way, over what it held: the field holds exactly the typed address.
    void typeAddresses() {
        struct Case {
            const char* before;
            const char* typed;
            const char* address;
        };
        const Case cases[] = {
            {"...", "192.168.1.10", "192.168.1.10"},     {"...", "1921681.10", "192.168.1.10"},
            {"127.0.32.1", "10.9.9.2", "10.9.9.2"},      {"10.46.46.46", "192.168.7.9", "192.168.7.9"},
            {"10.46.46.46", "1921687.9", "192.168.7.9"}, {"255.255.255.255", "0.0.0.0", "0.0.0.0"},
            {"9.9.9.9", "010.001.002.003", "0.0.0.0"},   {"1.2.3.4", "100.200.30.4", "100.200.30.4"},
            {"1.2.3.4", "100200304", "100.200.30.4"},    {"...", "26.25.250.1", "26.25.250.1"},
            {"192.168.100.200", "8.8.8.8", "8.8.8.8"},   {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
            {"...", "0.10.0.255", "0.10.0.255"},         {"1.2.3.4", "127.0.0.1", "127.0.0.1"},
        };
        for (const Case& c : cases) {
            for (Way way : {Way::SetFocus, Way::Tab, Way::ClickOnFrame, Way::DoubleClickOnFirst}) {
                SCOPED_TRACE(std::string(c.before) + " typed " + c.typed + " way " +
                             std::to_string(static_cast<int>(way)));
                const QStringList fields = QString::fromLatin1(c.before).split(QLatin1Char('.'));
                for (int i = 0; i < 4; ++i) {
                    octets_[i]->setText(fields.at(i));
                }
                enterField(way);
                ASSERT_EQ(focusedOctet(), 0);
                type(QString::fromLatin1(c.typed));
                EXPECT_EQ(octetTexts().toStdString(), c.address);
            }
        }
    }

    // How a text reaches a part: key by key, pasted whole from the clipboard, or committed whole by
    // an input method.
    enum class Entry { Typed, Pasted, Composed };

    void enter(Octet* octet, const QString& text, Entry entry) {
        switch (entry) {
        case Entry::Typed:
            // Into whatever has the focus, as a keyboard types: a dot moves on to the next part.
            for (const QChar c : text) {
                QWidget* target = QApplication::focusWidget();
                if (c.unicode() < 0x80) {
                    QTest::keyClick(target, c.toLatin1());
                } else {
                    QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
                }
            }
            break;
        case Entry::Pasted:
            QApplication::clipboard()->setText(text);
            QTest::keySequence(octet, QKeySequence::Paste);
            break;
        case Entry::Composed: {
            QInputMethodEvent preedit(text, {});
            QApplication::sendEvent(octet, &preedit);
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(octet, &commit);
            break;
        }
        }
    }

    // Every way of entering a part's text, and what the part then holds: only a part of the address
    // form, and after the focus leaves, the same text (nothing "fixed up" into another number).
    void enterPartTexts() {
        struct Case {
            const char* text;
            const char* typed; // key by key, each key refused or taken on its own
            const char* whole; // pasted or composed at once
        };
        const Case cases[] = {
            {"0", "0", "0"},
            {"7", "7", "7"},
            {"255", "255", "255"},
            {"+", "", ""},
            {"+1", "1", ""},
            {"-1", "1", ""},
            {"00", "0", ""},
            {"010", "0", ""},
            {"256", "25", ""},
            {"1,0", "10", ""},
            {" 1", "1", ""},
            {"1 ", "1", ""},
            {"1.", "1", ""},
            {"1e2", "12", ""},
            {"\xEF\xBC\x91\xEF\xBC\x90", "", ""}, // full-width 10
            {"\xD9\xA1", "", ""},                 // Arabic-Indic 1
            {"256.1.1.1", "25", ""},
            {"10.1.1.1", "10", ""},
        };
        const QString parts[] = {QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("1"),
                                 QStringLiteral("1")};
        for (const Case& c : cases) {
            for (Entry entry : {Entry::Typed, Entry::Pasted, Entry::Composed}) {
                SCOPED_TRACE(std::string(c.text) + " entry " + std::to_string(static_cast<int>(entry)));
                for (Octet* octet : octets_) {
                    octet->clear();
                }
                focusOctet(0, QString());
                enter(octets_[0], QString::fromUtf8(c.text), entry);
                const std::string expected = entry == Entry::Typed ? c.typed : c.whole;
                EXPECT_EQ(octets_[0]->text().toStdString(), expected);
                if (entry == Entry::Typed && std::string(c.text) == "10.1.1.1") {
                    for (int i = 0; i < 4; ++i) {
                        EXPECT_EQ(octets_[i]->text(), parts[i]);
                    }
                }
                after_->setFocus(Qt::OtherFocusReason);
                QApplication::processEvents();
                EXPECT_EQ(octets_[0]->text().toStdString(), expected);
            }
        }
    }

    QWidget window_;
    QLineEdit* before_ = new QLineEdit(&window_);
    QWidget* container_ = nullptr;
    QWidget* frame_ = nullptr;
    QLineEdit* after_ = nullptr;
    std::array<Octet*, 4> octets_{};
};
