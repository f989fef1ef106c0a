#pragma once

#include <QLineEdit>

// One octet of an IpAddrEdit. It steers the focus to its neighbours from its own key handling.
class IpPartLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit IpPartLineEdit(QWidget* parent = nullptr);

    void setNeighbours(IpPartLineEdit* previous, IpPartLineEdit* next);

signals:
    // Any mouse press on the part.
    void getStartEdit();

private slots:
    void text_edited(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void focusNeighbour(IpPartLineEdit* part, bool cursorAtEnd);

    IpPartLineEdit* nextPart = nullptr;
    IpPartLineEdit* prevPart = nullptr;
};
