#pragma once

#include <QLineEdit>

#include <array>

class PressEventLineEdit;

// The printer address field of the login dialog: four octet edits and three dots inside a line
// edit. The container steers the focus between the octets from its event filter.
class QIPLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit QIPLineEdit(QWidget* parent = nullptr);

    // The four octets joined with "."; an untouched editor gives "...". The container's own
    // line-edit text (QLineEdit::text) is a separate value the octets never show.
    QString text() const;
    // Fills the octets from a dotted address; anything else is refused with an error box.
    void setText(const QString& address);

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

    // Octets at the even indexes, the dots between them.
    std::array<PressEventLineEdit*, kEditCount> edits_{};
};
