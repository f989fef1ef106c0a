/*
 * Keeps a small state (on or off, known or not, enabled or not) and paints the control from it.
 * Mouse and Space presses both end in press(), which alone emits StateChanged; the setters change
 * the state silently. A change made either way calls repaint(), and paintEvent draws from the
 * current fields. stateColor_ is kept beside the state and shows only in the capsule look, as the
 * rounded look picks its colours from known and switchOn.
 */
#include "CSwitchWidget.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

constexpr quint8 kRoundedLook = 0;
constexpr quint8 kCapsuleLook = 1;
constexpr qreal kCornerRadius = 5;

// Saves the painter's state for one layer and puts it back afterwards.
class LayerScope {
public:
    explicit LayerScope(QPainter& painter) : painter_(painter) { painter_.save(); }
    ~LayerScope() { painter_.restore(); }
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;

private:
    QPainter& painter_;
};

QColor colourOf(bool on) {
    return on ? QColor(Qt::darkGreen) : QColor(Qt::gray);
}

} // namespace

CSwitchWidget::CSwitchWidget(QWidget* parent) : QWidget(parent) {
    // Reached by Tab and switched with Space, as a check box is, for those who set it by keyboard.
    setFocusPolicy(Qt::StrongFocus);
}

// The colour lasts until the next setChecked, setUnknown, setSwitchEnabled or accepted press, each
// of which sets its own.
void CSwitchWidget::setStateColor(const QColor& color) {
    stateColor_ = color;
    repaint();
}

// Also ends the unknown state, and works while the switch is disabled, since the enabled flag
// stops presses only.
void CSwitchWidget::setChecked(bool on) {
    switchOn = on;
    known = true;
    stateColor_ = colourOf(on);
    repaint();
}

void CSwitchWidget::setUnknown() {
    // isChecked() therefore answers false here too; only isKnown() tells unknown from off.
    switchOn = false;
    known = false;
    stateColor_ = QColor(Qt::lightGray);
    repaint();
}

void CSwitchWidget::setSwitchEnabled(bool enabled) {
    switchEnabled = enabled;
    stateColor_ = colourOf(enabled);
    repaint();
}

bool CSwitchWidget::press(bool toggles) {
    if (!switchEnabled || !known) {
        return false;
    }
    // Without a toggle the press still counts: the state stays, yet StateChanged goes out with it.
    if (toggles) {
        switchOn = !switchOn;
    }
    stateColor_ = colourOf(switchOn);
    // The new state is stored and painted before the signal, so a slot that reads isChecked() or
    // calls setChecked() meets a finished change.
    repaint();
    emit StateChanged(switchOn);
    return true;
}

void CSwitchWidget::mousePressEvent(QMouseEvent* event) {
    if (press(event->button() == Qt::LeftButton)) {
        QWidget::mousePressEvent(event);
    }
}

void CSwitchWidget::keyPressEvent(QKeyEvent* event) {
    // Space is the left press of the keyboard; a held key's repeats do not switch back and forth.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (!event->isAutoRepeat()) {
            press(true);
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CSwitchWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRect r = rect();
    // Back to front: the knob goes over the background, and the focus frame comes last so that
    // nothing covers it.
    paintBackground(painter, r);
    paintTexts(painter, r);
    paintKnob(painter, r);
    if (hasFocus()) {
        QStyleOptionFocusRect focusMark;
        focusMark.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focusMark, &painter, this);
    }
}

void CSwitchWidget::paintBackground(QPainter& painter, const QRect& r) {
    LayerScope layer(painter);
    if (switchStyle == kRoundedLook) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(!known ? Qt::lightGray : switchOn ? Qt::red : Qt::green);
        painter.drawRoundedRect(r, kCornerRadius, kCornerRadius);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::darkGray, 2));
        painter.drawRoundedRect(r, kCornerRadius, kCornerRadius);
    } else if (switchStyle == kCapsuleLook) {
        const int h = r.height();
        QPainterPath capsule;
        // Anticlockwise from the top of the left cap: down its half circle, along the bottom, up
        // the right cap and back. Angles count from three o'clock, so 90 is the top and 270 the
        // bottom.
        capsule.moveTo(r.x() + h / 2.0, r.y());
        capsule.arcTo(QRectF(r.x(), r.y(), h, h), 90, 180);
        capsule.lineTo(r.right() - h / 2.0, r.bottom());
        capsule.arcTo(QRectF(r.right() - h, r.y(), h, h), 270, 180);
        capsule.lineTo(r.x() + h / 2.0, r.y());
        QPainterPath box;
        box.moveTo(r.x(), r.y());
        box.lineTo(r.x(), r.bottom());
        box.lineTo(r.right(), r.bottom());
        box.lineTo(r.right(), r.y());
        box.lineTo(r.x(), r.y());
        painter.setPen(Qt::NoPen);
        painter.setBrush(stateColor_);
        // The caps reach down to y + height, one past bottom(), and the box cuts that off.
        painter.drawPath(capsule.intersected(box));
    }
}

void CSwitchWidget::paintTexts(QPainter& painter, const QRect& r) {
    if (!known) {
        return;
    }
    LayerScope layer(painter);
    painter.setFont(switchFont);
    painter.setPen(textColor);
    // The text goes in the half that the knob leaves free: right when on, left when off.
    const int half = int(r.width() * 0.5);
    if (switchOn) {
        painter.drawText(QRect(int(r.x() + r.width() * 0.5), r.y(), half, r.height()), Qt::AlignCenter,
                         onText);
    } else {
        painter.drawText(QRect(r.x(), r.y(), half, r.height()), Qt::AlignCenter, offText);
    }
}

void CSwitchWidget::paintKnob(QPainter& painter, const QRect& r) {
    LayerScope layer(painter);
    QLinearGradient gradient(r.x(), r.y(), r.x(), r.bottom());
    gradient.setColorAt(0, knobTopColor);
    gradient.setColorAt(1, knobBottomColor);

    if (switchStyle == kRoundedLook) {
        const int w = r.width();
        const int h = r.height();
        const int knobWidth = int(w * 0.5 - 4.0);
        const int knobHeight = h - 4;
        const int top = r.y() + 2;
        // With a width of 100 and a height of 30 at the origin, the knob is 46 by 26 and its left
        // edge is 2 when on, 99 - 50 + 2 = 51 when off and 27 when unknown.
        const int left = !known     ? r.x() + (w - knobWidth) / 2
                         : switchOn ? r.x() + 2
                                    : r.right() - int(w * 0.5) + 2;
        const QRect knob(left, top, knobWidth, knobHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(knob, kCornerRadius, kCornerRadius);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QColor(0, 0, 0));
        painter.drawRoundedRect(knob, kCornerRadius, kCornerRadius);

        const qreal centre = left + knobWidth * 0.5;
        const int knobBottom = top + knobHeight - 1;
        const int gripTop = int(top + knobHeight * 0.25 + 2.0);
        const int gripBottom = int(knobBottom - knobHeight * 0.25 - 2.0);
        // Three dark lines, each with a light one a pixel to its right, so that they look
        // engraved.
        const auto grip = [&](qreal x) { painter.drawLine(int(x), gripTop, int(x), gripBottom); };
        painter.setPen(QColor(54, 54, 54));
        grip(centre);
        grip(centre - 5.0);
        grip(centre + 5.0);
        painter.setPen(QColor(134, 134, 134));
        grip(centre + 1.0);
        grip(centre - 5.0 + 1.0);
        grip(centre + 5.0 + 1.0);
    } else if (switchStyle == kCapsuleLook) {
        const int h = r.height();
        // For 60 by 20 the knob is 16 across and starts at 2 when on, 59 - 20 + 2 = 41 when off
        // and 22 when unknown.
        const int left = !known ? r.x() + (r.width() - h) / 2 + 2 : switchOn ? r.x() + 2 : r.right() - h + 2;
        const QRect knob = QRect(left, r.y() + 2, h - 4, h - 4).intersected(r);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(knob);
    }
}
