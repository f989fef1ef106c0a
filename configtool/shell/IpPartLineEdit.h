#pragma once

#include <QLineEdit>

// One octet of an IpAddrEdit. It steers the focus to its neighbours from its own key handling; a
// part reached by the period or by the automatic advance has its text selected, so that an address
// typed over another replaces it whole.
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
    void focusOutEvent(QFocusEvent* event) override;

private:
    void focusNeighbour(IpPartLineEdit* part, bool cursorAtEnd);
    // Moves on to the next part with its text selected; automatic, a period typed next is the
    // separator already passed.
    void enterNext(bool automatic);

    IpPartLineEdit* nextPart = nullptr;
    IpPartLineEdit* prevPart = nullptr;
    // Entered by the automatic advance, until the next key or the focus goes.
    bool advancedInto = false;
};
