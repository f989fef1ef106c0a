#pragma once

#include <QStyledItemDelegate>

// Paints items as the standard delegate does, without the focus frame.
class NoFocusDelegate : public QStyledItemDelegate {
public:
    NoFocusDelegate() = default;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
