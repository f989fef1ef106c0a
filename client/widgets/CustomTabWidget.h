#pragma once

#include <QTabWidget>

// A tab widget whose tabs all have one fixed size (CustomTabbar).
class CustomTabWidget : public QTabWidget {
public:
    explicit CustomTabWidget(QWidget* parent = nullptr);
};
