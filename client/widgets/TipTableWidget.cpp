#include "TipTableWidget.h"

#include "PlainText.h"

#include <QCursor>
#include <QFontMetrics>
#include <QToolTip>

TipTableWidget::TipTableWidget(QWidget* parent) : QTableWidget(parent) {
    setAttribute(Qt::WA_MouseTracking);
    // Tab leaves the table for the next control (the row buttons first); the arrows move between
    // cells.
    setTabKeyNavigation(false);
    connect(this, &QTableWidget::itemEntered, this, &TipTableWidget::slotItemEnter);
}

void TipTableWidget::slotItemEnter(QTableWidgetItem* item) {
    if (QToolTip::isVisible()) {
        QToolTip::showText(QPoint(0, 0), QString());
    }
    if (!item) {
        return;
    }
    const QString text = item->text();
    if (QFontMetrics(item->font()).horizontalAdvance(text) > columnWidth(item->column())) {
        const QPoint cursor = QCursor::pos();
        QToolTip::showText(QPoint(cursor.x() + 20, cursor.y()), qv::plainToolTip(text));
    }
}
