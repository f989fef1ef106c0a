#pragma once

#include <QPushButton>
#include <QString>

// A push button of a table row. Its owner keeps the identifier of the row's record in recordId and
// reads it back from the sender in the click handler.
class PushButton : public QPushButton {
    Q_OBJECT

public:
    PushButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {}

    QString tag;
    QString recordId;
};
