#include "QIPLineEdit.h"

#include "AddressCheck.h"
#include "PressEventLineEdit.h"
#include "widgets/MessageBoxes.h"

#include <QHBoxLayout>
#include <QKeyEvent>

#include <algorithm>

namespace {

bool isOctet(int index) {
    return index % 2 == 0;
}

} // namespace

QIPLineEdit::QIPLineEdit(QWidget* parent) : QLineEdit(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(1);
    layout->setContentsMargins(1, 1, 1, 1);
    for (int i = 0; i < kEditCount; ++i) {
        auto* edit = new PressEventLineEdit(this);
        edit->setFrame(false);
        edit->setMaxLength(3);
        edit->setAlignment(Qt::AlignCenter);
        edit->installEventFilter(this);
        edit->setValidator(new Ipv4PartValidator(this));
        edit->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        layout->addWidget(edit);
        if (isOctet(i)) {
            edit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        } else {
            edit->setText(QStringLiteral("."));
            edit->setEnabled(false);
            edit->setFixedWidth(10);
        }
        edit->setStyleSheet(QStringLiteral("background:transparent;border-width:0;border-style:outset"));
        edits_[i] = edit;
    }
}

QString QIPLineEdit::text() const {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(edits_[0]->text(), edits_[2]->text(), edits_[4]->text(), edits_[6]->text());
}

void QIPLineEdit::setText(const QString& address) {
    if (!isIpv4Address(address)) {
        qv::MessageBoxes::show({QMessageBox::Critical, this, tr("登录"), tr("IP地址无效"), {tr("确定")}});
        return;
    }
    const QStringList fields = address.split(QLatin1Char('.'));
    for (int octet = 0; octet < 4; ++octet) {
        edits_[octet * 2]->setText(fields.at(octet));
    }
}

void QIPLineEdit::on_lineEidt_clicked(bool, QWidget*) {
    emit clicked(true, this);
}

int QIPLineEdit::indexOf(const QObject* obj) const {
    const auto it = std::find(edits_.begin(), edits_.end(), obj);
    return it == edits_.end() ? -1 : static_cast<int>(it - edits_.begin());
}

void QIPLineEdit::focusOctet(int index, bool cursorAtEnd) {
    PressEventLineEdit* edit = edits_[index];
    edit->setFocus(Qt::OtherFocusReason);
    edit->setCursorPosition(cursorAtEnd ? edit->text().size() : 0);
}

// Always lets the key through afterwards: the octet's validator and length decide what it types.
bool QIPLineEdit::eventFilter(QObject* obj, QEvent* event) {
    const int index = indexOf(obj);
    if (index < 0 || event->type() != QEvent::KeyPress) {
        return QLineEdit::eventFilter(obj, event);
    }
    auto* edit = edits_[index];
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();

    switch (key->key()) {
    case Qt::Key_Tab:
        // Each advance lands on the next octet and so meets the next test; the edit's own Tab
        // handling then leaves the field for the widget after octet 4.
        for (int octet = 0; octet < kLastOctet; octet += 2) {
            if (edits_[octet]->hasFocus()) {
                focusNextPrevChild(true);
                edits_[octet]->setFocusPolicy(Qt::StrongFocus);
            }
        }
        break;
    case Qt::Key_Left:
        if (cursor == 0 && index != 0) {
            focusOctet(index - 2, true);
        }
        break;
    case Qt::Key_Right:
        if (cursor == text.size() && index != kLastOctet) {
            focusOctet(index + 2, false);
        }
        break;
    case Qt::Key_Backspace:
        if (!edit->hasSelectedText() && index != 0 && (text.isEmpty() || cursor == 0)) {
            focusOctet(index - 2, true);
        }
        break;
    case Qt::Key_Period:
        if (!text.isEmpty() && index != kLastOctet) {
            focusOctet(index + 2, false);
        }
        break;
    default:
        if (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 && !edit->hasSelectedText()) {
            // From two digits on the focus moves on: a third digit still reaches this octet after
            // the move, where the validator takes or refuses it.
            const int value = text.toInt();
            QString completed = text;
            completed.insert(cursor, QLatin1Char('0'));
            // Set past the validator, so it must be a part itself: "10" with the cursor at the
            // start would become "010".
            if (text.size() == 2 && value <= 25 && key->key() == Qt::Key_0 && value != 0 &&
                isIpv4Part(completed)) {
                edit->setText(completed);
            }
            if (text.size() >= 2 && index != kLastOctet) {
                focusOctet(index + 2, false);
            }
        }
        break;
    }
    return false;
}

void QIPLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(true, this);
    }
    // Plain widget handling: the container's own line-edit surface takes no cursor.
    QWidget::mousePressEvent(event);
}

void QIPLineEdit::paintEvent(QPaintEvent*) {}
