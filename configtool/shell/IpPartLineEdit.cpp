#include "IpPartLineEdit.h"

#include "AddressCheck.h"

#include <QKeyEvent>

IpPartLineEdit::IpPartLineEdit(QWidget* parent) : QLineEdit(parent) {
    // No length limit: the validator keeps typed text to a part, and a value set from the printer is
    // shown whole rather than cut into something it was not.
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setValidator(new Ipv4PartValidator(this));
    connect(this, &QLineEdit::textEdited, this, &IpPartLineEdit::text_edited);
}

void IpPartLineEdit::setNeighbours(IpPartLineEdit* previous, IpPartLineEdit* next) {
    prevPart = previous;
    nextPart = next;
}

void IpPartLineEdit::focusNeighbour(IpPartLineEdit* part, bool cursorAtEnd) {
    part->setFocus(Qt::OtherFocusReason);
    part->setCursorPosition(cursorAtEnd ? part->text().size() : 0);
}

void IpPartLineEdit::mousePressEvent(QMouseEvent* event) {
    emit getStartEdit();
    QLineEdit::mousePressEvent(event);
}

// Keys that only move to a neighbour are dropped here; the validator refuses what is no part.
void IpPartLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Period) {
        if (nextPart && !text().isEmpty()) {
            focusNeighbour(nextPart, false);
        }
    } else if (key == Qt::Key_Backspace) {
        if (text().isEmpty() || cursorPosition() == 0) {
            if (prevPart) {
                focusNeighbour(prevPart, true);
            }
            return;
        }
    } else if (key == Qt::Key_Left) {
        if (cursorPosition() == 0 && prevPart) {
            focusNeighbour(prevPart, true);
            return;
        }
    } else if (key == Qt::Key_Right) {
        if (cursorPosition() == text().size() && nextPart) {
            focusNeighbour(nextPart, false);
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void IpPartLineEdit::focusInEvent(QFocusEvent* event) {
    selectAll();
    QLineEdit::focusInEvent(event);
}

void IpPartLineEdit::text_edited(const QString& text) {
    if (!isIpv4Part(text) || !nextPart) {
        return;
    }
    if (text.size() == 3 || (text.size() == 2 && text.toInt() >= 26)) {
        nextPart->setFocus(Qt::OtherFocusReason);
    }
}
