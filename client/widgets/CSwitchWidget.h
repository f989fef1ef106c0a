#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// An on/off switch painted by hand, with "关" on the left while off and "开" on the right while on.
class CSwitchWidget : public QWidget {
    Q_OBJECT

public:
    explicit CSwitchWidget(QWidget* parent = nullptr);

    // 0: rounded rectangle, green off and red on. 1: capsule in the state colour. Set by the owner
    // right after construction; any other value paints the texts only.
    quint8 switchStyle = 0;

    QColor stateColor() const { return stateColor_; }
    void setStateColor(const QColor& color);
    // Emits nothing.
    void setChecked(bool on);
    // Neither on nor off, for a value that could not be read: grey, the knob in the middle, no text,
    // and presses ignored until setChecked gives it a value. Emits nothing.
    void setUnknown();
    bool isKnown() const { return known; }
    bool isChecked() const { return switchOn; }
    bool isSwitchEnabled() const { return switchEnabled; }
    // While disabled, presses are ignored.
    void setSwitchEnabled(bool enabled);

signals:
    // Every accepted press, with the state after it.
    void StateChanged(bool state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A press while the switch takes presses: toggles when asked, emits StateChanged. False when
    // it takes none.
    bool press(bool toggles);
    void paintBackground(QPainter& painter, const QRect& r);
    void paintTexts(QPainter& painter, const QRect& r);
    void paintKnob(QPainter& painter, const QRect& r);

    const QColor knobTopColor{252, 252, 252};
    const QColor knobBottomColor{224, 224, 224};
    const QColor textColor{255, 255, 255};
    QFont switchFont{QStringLiteral("宋体"), 10};
    QColor stateColor_{Qt::darkGreen};
    const QString offText = QStringLiteral("关");
    const QString onText = QStringLiteral("开");
    bool switchOn = false;
    bool known = true;
    bool switchEnabled = true;
};
