#include "IpPartLineEdit.h"

#include "AddressCheck.h"

#include <QCoreApplication>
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

void IpPartLineEdit::enterNext(bool automatic) {
    nextPart->setFocus(Qt::OtherFocusReason);
    nextPart->selectAll();
    nextPart->advancedInto = automatic;
}

void IpPartLineEdit::mousePressEvent(QMouseEvent* event) {
    emit getStartEdit();
    QLineEdit::mousePressEvent(event);
}

// Keys that only move to a neighbour are dropped here; the validator refuses what is no part.
void IpPartLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool afterAdvance = advancedInto;
    advancedInto = false;
    if (key == Qt::Key_Period) {
        // Right after the automatic advance the period is the separator already passed.
        if (!afterAdvance && nextPart && !text().isEmpty()) {
            enterNext(false);
        }
        return;
    }
    if (key == Qt::Key_Backspace) {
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
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9 && nextPart && !isReadOnly() && !hasSelectedText() &&
               cursorPosition() == text().size() && isCompleteIpv4Part(text())) {
        // A full part passes the digit on to the next one, which it replaces.
        enterNext(false);
        QCoreApplication::sendEvent(nextPart, event);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void IpPartLineEdit::focusInEvent(QFocusEvent* event) {
    selectAll();
    QLineEdit::focusInEvent(event);
}

void IpPartLineEdit::focusOutEvent(QFocusEvent* event) {
    advancedInto = false;
    QLineEdit::focusOutEvent(event);
}

void IpPartLineEdit::text_edited(const QString& text) {
    if (nextPart && hasFocus() && isCompleteIpv4Part(text)) {
        enterNext(true);
    }
}
