#pragma once

#include <QTabBar>

// A tab bar whose tabs are all 110 x 30 pixels, whatever their texts.
class CustomTabbar : public QTabBar {
public:
    explicit CustomTabbar(QWidget* parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
};
