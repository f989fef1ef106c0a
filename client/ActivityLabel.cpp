/*
 * Emits clicked as the left button is released; other buttons emit nothing.
 */
#include "ActivityLabel.h"

#include <QMouseEvent>

ActivityLabel::ActivityLabel(QWidget* parent) : QLabel(parent) {}

void ActivityLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
}
