/*
 * Emits clicked with itself on a left press, then lets QLineEdit place the cursor as usual.
 */
#include "PressEventLineEdit.h"

#include <QMouseEvent>

PressEventLineEdit::PressEventLineEdit(QWidget* parent) : QLineEdit(parent) {}

void PressEventLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(true, this);
    }
    QLineEdit::mousePressEvent(event);
}
