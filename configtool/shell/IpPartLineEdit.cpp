#include "IpPartLineEdit.h"

#include <QIntValidator>
#include <QKeyEvent>

IpPartLineEdit::IpPartLineEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(3);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setValidator(new QIntValidator(0, 255, this));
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

// Keys that would leave the part holding more than 255, or that only move to a neighbour, are
// dropped here.
void IpPartLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Period) {
        if (nextPart && !text().isEmpty()) {
            focusNeighbour(nextPart, false);
        }
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const QString digit(QChar(u'0' + (key - Qt::Key_0)));
        QString candidate = text();
        if (hasSelectedText()) {
            candidate.replace(selectedText(), digit);
        } else {
            candidate.insert(cursorPosition(), digit);
        }
        if (candidate.toInt() > 255) {
            return;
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
    QIntValidator octet(0, 255);
    QString candidate = text;
    int position = 0;
    if (octet.validate(candidate, position) != QValidator::Acceptable || !nextPart) {
        return;
    }
    if (text.size() == 3 || (text.size() == 2 && text.toInt() >= 26)) {
        nextPart->setFocus(Qt::OtherFocusReason);
    }
}
