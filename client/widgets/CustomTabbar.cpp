#include "CustomTabbar.h"

#include <QToolButton>

CustomTabbar::CustomTabbar(QWidget* parent) : QTabBar(parent) {
    // The scroll arrows take no Tab stop: Tab goes from the tabs into the page, and the arrow keys
    // on the tabs scroll them.
    for (QToolButton* arrow : findChildren<QToolButton*>()) {
        arrow->setFocusPolicy(Qt::NoFocus);
    }
}

QSize CustomTabbar::tabSizeHint(int) const {
    return QSize(110, 30);
}
