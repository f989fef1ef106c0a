/*
 * Drives a switch widget by simulated presses and by its setters, then checks its getters, its
 * StateChanged signal and the pixels it paints. The pixel tests build a Paint, which renders the
 * widget once into an image and keeps that picture, so a new Paint is needed after a change of
 * state. They read single pixels or the knob's extent along one row. The expected positions hold
 * for the exact size and switchStyle set in each test, and both must be set before rendering.
 */
#include "widgets/CSwitchWidget.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Red and blue are already full here, so blending white text over it can change green only; the
// text test relies on that.
const QColor kUnpainted(Qt::magenta);

// Pure white passes too, so a search for the knob has to start clear of white text. The black
// outline and the saturated grounds fail.
bool isKnob(QColor c) {
    // The knob's gradient runs from 252 down to 224 grey.
    return c.red() >= 220 && c.red() == c.green() && c.green() == c.blue();
}

// What the switch paints over a magenta ground, read along the row through its middle.
class Paint {
public:
    // DrawChildren without DrawWindowBackground keeps the widget's own background from covering
    // the magenta. The fill must come first, since a new QImage holds undefined pixels.
    explicit Paint(CSwitchWidget& widget)
        : image_(widget.size(), QImage::Format_ARGB32_Premultiplied), y_(widget.height() / 2) {
        image_.fill(kUnpainted);
        widget.render(&image_, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QColor at(int x) const { return image_.pixelColor(x, y_); }
    const QImage& image() const { return image_; }
    // The first and last x of the knob's fully covered run, searched from start.
    std::pair<int, int> knobRun(int start) const {
        // With no knob pixel from start on, both ends come back as the image width, which is
        // outside the image, so range checks on the result fail.
        int first = start;
        while (first < image_.width() && !isKnob(at(first))) {
            ++first;
        }
        int last = first;
        while (last + 1 < image_.width() && isKnob(at(last + 1))) {
            ++last;
        }
        return {first, last};
    }

private:
    QImage image_;
    int y_;
};

TEST(CSwitchWidgetTest, StartsOffClickableAndDarkGreen) {
    CSwitchWidget widget;
    EXPECT_TRUE(widget.isSwitchEnabled());
    // The colour does not tell on from off: a fresh switch is off and dark green, yet
    // setChecked(false) turns it gray.
    EXPECT_EQ(widget.stateColor(), QColor(Qt::darkGreen));
    EXPECT_EQ(widget.switchStyle, 0);
}

TEST(CSwitchWidgetTest, LeftPressTogglesOtherButtonsOnlyReport) {
    CSwitchWidget widget;
    widget.resize(60, 24);
    // The spy's count adds up over the test, so sizes 1, 2 and 3 below mean one signal for each
    // press.
    QSignalSpy changed(&widget, &CSwitchWidget::StateChanged);

    QTest::mousePress(&widget, Qt::LeftButton);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.last().at(0).toBool());
    EXPECT_EQ(widget.stateColor(), QColor(Qt::darkGreen));

    // A right press still emits, but carries the unchanged state, here still true.
    QTest::mousePress(&widget, Qt::RightButton);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_TRUE(changed.last().at(0).toBool());

    QTest::mousePress(&widget, Qt::LeftButton);
    ASSERT_EQ(changed.size(), 3);
    EXPECT_FALSE(changed.last().at(0).toBool());
    EXPECT_EQ(widget.stateColor(), QColor(Qt::gray));
}

TEST(CSwitchWidgetTest, DisabledSwitchIgnoresPresses) {
    CSwitchWidget widget;
    widget.resize(60, 24);
    QSignalSpy changed(&widget, &CSwitchWidget::StateChanged);
    widget.setSwitchEnabled(false);
    EXPECT_FALSE(widget.isSwitchEnabled());
    EXPECT_EQ(widget.stateColor(), QColor(Qt::gray));
    QTest::mousePress(&widget, Qt::LeftButton);
    EXPECT_TRUE(changed.isEmpty());
    // Still off: the rounded look paints green while off.
    EXPECT_EQ(Paint(widget).at(29), QColor(Qt::green));

    // Enabling brings dark green back although the switch is still off.
    widget.setSwitchEnabled(true);
    EXPECT_EQ(widget.stateColor(), QColor(Qt::darkGreen));
}

TEST(CSwitchWidgetTest, SetCheckedSetsStateAndColourSilently) {
    CSwitchWidget widget;
    widget.resize(60, 24);
    QSignalSpy changed(&widget, &CSwitchWidget::StateChanged);
    widget.setChecked(true);
    EXPECT_EQ(widget.stateColor(), QColor(Qt::darkGreen));
    // On a width of 60, x 29 lies between the knob's two places (2 to 27 and 31 to 56), so it
    // shows the ground in either state.
    EXPECT_EQ(Paint(widget).at(29), QColor(Qt::red));
    widget.setChecked(false);
    EXPECT_EQ(widget.stateColor(), QColor(Qt::gray));
    EXPECT_EQ(Paint(widget).at(29), QColor(Qt::green));
    EXPECT_TRUE(changed.isEmpty());

    // A colour set by hand replaces the one that setChecked chose.
    widget.setStateColor(Qt::blue);
    EXPECT_EQ(widget.stateColor(), QColor(Qt::blue));
}

// 60 x 24: the knob is 26 wide, x 31 to 56 while off and 2 to 27 while on, inside a black outline
// and with its grip lines around its middle.
TEST(CSwitchWidgetTest, RoundedLookPutsTheKnobOppositeTheText) {
    CSwitchWidget widget;
    widget.resize(60, 24);
    {
        const Paint off(widget);
        EXPECT_EQ(off.at(29), QColor(Qt::green));
        EXPECT_EQ(off.at(58), QColor(Qt::green));
        // 33 and 54 lie two pixels inside the knob's ends at 31 and 56, clear of its outline.
        EXPECT_TRUE(isKnob(off.at(33)));
        EXPECT_TRUE(isKnob(off.at(54)));
        EXPECT_FALSE(isKnob(off.at(4)));
    }
    QTest::mousePress(&widget, Qt::LeftButton);
    {
        const Paint on(widget);
        EXPECT_EQ(on.at(29), QColor(Qt::red));
        EXPECT_TRUE(isKnob(on.at(4)));
        EXPECT_TRUE(isKnob(on.at(25)));
        EXPECT_FALSE(isKnob(on.at(33)));
        EXPECT_FALSE(isKnob(on.at(54)));
    }
}

TEST(CSwitchWidgetTest, CapsuleLookHasARoundKnobOfHeightMinusFour) {
    CSwitchWidget widget;
    widget.switchStyle = 1;
    widget.resize(50, 22);
    {
        const Paint off(widget);
        // The search starts at the middle to skip the text on the left. Height 22 gives a knob 18
        // wide, x 29 to 46; each end may lose one pixel to smoothing.
        const auto knob = off.knobRun(25);
        EXPECT_GE(knob.first, 29);
        EXPECT_LE(knob.first, 30);
        EXPECT_GE(knob.second, 45);
        EXPECT_LE(knob.second, 46);
        // This look fills its ground with stateColor, where the rounded one shows green or red.
        EXPECT_EQ(off.at(27), QColor(Qt::darkGreen));
    }
    widget.setChecked(true);
    // The colour must be set after setChecked, which sets a colour itself and would overwrite the
    // blue.
    widget.setStateColor(Qt::blue);
    {
        const Paint on(widget);
        const auto knob = on.knobRun(0);
        EXPECT_GE(knob.first, 2);
        EXPECT_LE(knob.first, 3);
        EXPECT_GE(knob.second, 18);
        EXPECT_LE(knob.second, 19);
        EXPECT_EQ(on.at(21), QColor(Qt::blue));
    }
}

TEST(CSwitchWidgetTest, OtherStylesPaintTheTextsOnly) {
    CSwitchWidget widget;
    widget.switchStyle = 7;
    widget.resize(50, 22);
    const Paint paint(widget);
    int textPixels = 0;
    for (int y = 0; y < paint.image().height(); ++y) {
        for (int x = 0; x < paint.image().width(); ++x) {
            const QColor c = paint.image().pixelColor(x, y);
            // Only white text over the magenta ground: red and blue stay full.
            ASSERT_EQ(c.red(), 255);
            ASSERT_EQ(c.blue(), 255);
            textPixels += c != kUnpainted ? 1 : 0;
        }
    }
    EXPECT_GT(textPixels, 0);
}

// Not known: no text, the knob in the middle, and presses ignored until a value is set.
TEST(CSwitchWidgetTest, AnUnknownStateIsNeitherOnNorOffAndTakesNoPress) {
    CSwitchWidget widget;
    widget.switchStyle = 1;
    widget.resize(50, 22);
    QSignalSpy changed(&widget, &CSwitchWidget::StateChanged);
    widget.setUnknown();
    EXPECT_FALSE(widget.isKnown());
    {
        const Paint unknown(widget);
        // A missing knob cannot pass as centred: both ends would be 50, and 50 against 49 - 50
        // differs by 51.
        const auto knob = unknown.knobRun(0);
        // Centred: as far from the left end as from the right.
        EXPECT_LE(std::abs(knob.first - (widget.width() - 1 - knob.second)), 2) << knob.first << "," << knob.second;
        // Only exact white counts, so the knob, whose grey stops at 252, adds nothing.
        int white = 0;
        for (int y = 0; y < unknown.image().height(); ++y) {
            for (int x = 0; x < unknown.image().width(); ++x) {
                white += unknown.image().pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
            }
        }
        EXPECT_EQ(white, 0);
    }
    QTest::mousePress(&widget, Qt::LeftButton);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(widget.isKnown());
    widget.setChecked(true);
    EXPECT_TRUE(widget.isKnown());
    EXPECT_TRUE(widget.isChecked());
    QTest::mousePress(&widget, Qt::LeftButton);
    // The single signal is from the last press; neither setUnknown nor setChecked added one.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_FALSE(widget.isChecked());
}

} // namespace
