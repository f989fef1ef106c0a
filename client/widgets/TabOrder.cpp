#include "TabOrder.h"

#include <QWidget>

namespace qv {

void followInTabOrder(QWidget* after, const std::vector<QWidget*>& widgets) {
    QWidget* previous = after;
    for (QWidget* next = after->nextInFocusChain(); next != after && after->isAncestorOf(next);
         next = next->nextInFocusChain()) {
        // Qt orders nothing after a widget that takes no focus (a table's scroll bars).
        if (next->focusPolicy() != Qt::NoFocus) {
            previous = next;
        }
    }
    for (QWidget* widget : widgets) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

} // namespace qv
