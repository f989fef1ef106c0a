/*
 * Installs the custom tab bar during construction, before any page is added.
 */
#include "CustomTabWidget.h"

#include "CustomTabbar.h"

CustomTabWidget::CustomTabWidget(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new CustomTabbar(this));
}
