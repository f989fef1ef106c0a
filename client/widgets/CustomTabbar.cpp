#include "CustomTabbar.h"

QSize CustomTabbar::tabSizeHint(int) const {
    return QSize(110, 30);
}
