#pragma once

#include <QTableWidget>

// A table that shows an item's whole text as a tool tip when the text is wider than its column.
class TipTableWidget : public QTableWidget {
    Q_OBJECT

public:
    explicit TipTableWidget(QWidget* parent = nullptr);

public slots:
    void slotItemEnter(QTableWidgetItem* item);
};
