#pragma once

#include <QLineEdit>

#include <array>

class PressEventLineEdit;

// The printer address field of the login dialog: four octet edits and three dots inside a line
// edit. The container steers the focus between the octets from its event filter. An octet reached
// by the period or by the automatic advance has its text selected, so that an address typed over
// another replaces it whole.
class QIPLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit QIPLineEdit(QWidget* parent = nullptr);

    // The four octets joined with "."; an untouched editor gives "...". The container's own
    // line-edit text (QLineEdit::text) is a separate value the octets never show.
    QString text() const;
    // Fills the octets from a dotted address; anything else is refused with an error box.
    void setText(const QString& address);
    // Where the field's focus goes: the first octet. A holder (the combo box the field edits)
    // hands its focus there too.
    QWidget* firstOctet() const;
    // The focus into the first octet with its text selected, as the field is entered.
    void enterField(Qt::FocusReason reason = Qt::OtherFocusReason);

signals:
    void clicked(bool selected, QWidget* widget);

public slots:
    void on_lineEidt_clicked(bool sel, QWidget* curLineEdit);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kEditCount = 7;
    static constexpr int kLastOctet = kEditCount - 1;

    int indexOf(const QObject* obj) const;
    // Gives the focus to the octet at index with its cursor at the start or at the end.
    void focusOctet(int index, bool cursorAtEnd);
    // Moves on to the octet at index with its text selected; automatic, a period typed next is
    // the separator already passed.
    void enterOctet(int index, bool automatic);
    void octetEdited(int index);
    bool octetKeyPressed(int index, QKeyEvent* key);

    // Octets at the even indexes, the dots between them.
    std::array<PressEventLineEdit*, kEditCount> edits_{};
    // The octet the automatic advance entered, until the next key or its focus goes.
    PressEventLineEdit* advancedInto_ = nullptr;
};
