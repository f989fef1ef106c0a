/*
 * Paints one model item through a delegate into an image and counts the focus frames the style is
 * asked to draw. RecordingStyle does the counting and then passes each call on to Fusion. The
 * standard delegate is measured first to show that this setup does produce a frame, so the zero
 * for NoFocusDelegate means something.
 */
#include "widgets/NoFocusDelegate.h"

#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStandardItemModel>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts what a delegate asks the style to draw.
class RecordingStyle : public QProxyStyle {
public:
    // Fusion's nested drawing calls come back through the proxy, so a focus frame drawn as part of
    // an item is counted as well.
    RecordingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect) {
            ++focusFrames;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_ItemViewItem) {
            ++items;
            const auto* view = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            lastText = view ? view->text : QString();
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    mutable int focusFrames = 0;
    mutable int items = 0;
    mutable QString lastText;
};

int focusFramesPainted(const QStyledItemDelegate& delegate, RecordingStyle* style, QString* text = nullptr) {
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("toner")));
    QWidget view;
    // setStyle takes no ownership, so the caller's style must outlive this view.
    view.setStyle(style);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.rect = QRect(0, 0, 120, 24);
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange | QStyle::State_Selected;
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    style->focusFrames = 0;
    style->items = 0;
    delegate.paint(&painter, option, model.index(0, 0));
    if (text) {
        *text = style->lastText;
    }
    // -1 marks a delegate that did not draw exactly one item, so painting nothing cannot pass as
    // painting no frame.
    return style->items == 1 ? style->focusFrames : -1;
}

TEST(NoFocusDelegateTest, PaintsTheItemWithoutItsFocusFrame) {
    auto style = std::make_unique<RecordingStyle>();
    QStyledItemDelegate standard;
    ASSERT_EQ(focusFramesPainted(standard, style.get()), 1);

    NoFocusDelegate delegate;
    QString text;
    EXPECT_EQ(focusFramesPainted(delegate, style.get(), &text), 0);
    EXPECT_EQ(text, QStringLiteral("toner"));
    EXPECT_EQ(delegate.parent(), nullptr);
}

} // namespace
