#pragma once

#include <QLabel>

// A label that reports a click of the left mouse button.
class ActivityLabel : public QLabel {
    Q_OBJECT

public:
    explicit ActivityLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
