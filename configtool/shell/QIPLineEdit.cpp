#include "QIPLineEdit.h"

#include "AddressCheck.h"
#include "PressEventLineEdit.h"
#include "widgets/MessageBoxes.h"

#include <QComboBox>
#include <QCoreApplication>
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
            connect(edit, &QLineEdit::textEdited, this, [this, i] { octetEdited(i); });
            // Tab enters the field at its first octet and leaves it from any other.
            if (i != 0) {
                edit->setFocusPolicy(Qt::ClickFocus);
            }
        } else {
            edit->setText(QStringLiteral("."));
            edit->setEnabled(false);
            edit->setFixedWidth(10);
        }
        edit->setStyleSheet(QStringLiteral("background:transparent;border-width:0;border-style:outset"));
        edits_[i] = edit;
    }
    // The container's own surface takes no typing: its focus is the first octet's.
    setFocusProxy(edits_[0]);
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

QWidget* QIPLineEdit::firstOctet() const {
    return edits_[0];
}

void QIPLineEdit::enterField(Qt::FocusReason reason) {
    edits_[0]->setFocus(reason);
    edits_[0]->selectAll();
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

void QIPLineEdit::enterOctet(int index, bool automatic) {
    PressEventLineEdit* edit = edits_[index];
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    advancedInto_ = automatic ? edit : nullptr;
}

void QIPLineEdit::octetEdited(int index) {
    if (index != kLastOctet && edits_[index]->hasFocus() && isCompleteIpv4Part(edits_[index]->text())) {
        enterOctet(index + 2, true);
    }
}

bool QIPLineEdit::eventFilter(QObject* obj, QEvent* event) {
    const int index = indexOf(obj);
    if (index < 0 || !isOctet(index)) {
        return QLineEdit::eventFilter(obj, event);
    }
    if (event->type() == QEvent::FocusOut && obj == advancedInto_) {
        advancedInto_ = nullptr;
    }
    if (event->type() == QEvent::FocusIn) {
        // However reached, what is typed first replaces the octet; a click then places the cursor,
        // and the keys that move between octets place it themselves.
        edits_[index]->selectAll();
    }
    if (event->type() != QEvent::KeyPress) {
        return QLineEdit::eventFilter(obj, event);
    }
    return octetKeyPressed(index, static_cast<QKeyEvent*>(event));
}

// True when the key is used up here; else the octet's own handling follows, where its validator
// and length decide what it types.
bool QIPLineEdit::octetKeyPressed(int index, QKeyEvent* key) {
    auto* edit = edits_[index];
    const bool afterAdvance = advancedInto_ == edit;
    advancedInto_ = nullptr;
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    auto* combo = qobject_cast<QComboBox*>(parentWidget());
    const bool alt = key->modifiers() & Qt::AltModifier;
    if (combo != nullptr &&
        (key->key() == Qt::Key_F4 || (alt && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)))) {
        // The history list, as the combo box opens it when it has the focus itself.
        combo->showPopup();
        return true;
    }

    switch (key->key()) {
    case Qt::Key_Backtab:
        // Leaves the field backwards from any octet: the search starts at the first.
        if (index != 0) {
            edits_[0]->setFocus(Qt::BacktabFocusReason);
        }
        return false;
    case Qt::Key_Left:
        if (cursor == 0 && index != 0) {
            focusOctet(index - 2, true);
        }
        return false;
    case Qt::Key_Right:
        if (cursor == text.size() && index != kLastOctet) {
            focusOctet(index + 2, false);
        }
        return false;
    case Qt::Key_Backspace:
        if (!edit->hasSelectedText() && index != 0 && (text.isEmpty() || cursor == 0)) {
            focusOctet(index - 2, true);
        }
        return false;
    case Qt::Key_Period:
        // Right after the automatic advance the period is the separator already passed.
        if (!afterAdvance && !text.isEmpty() && index != kLastOctet) {
            enterOctet(index + 2, false);
        }
        return true;
    default:
        break;
    }
    const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9;
    if (digit && index != kLastOctet && !edit->hasSelectedText() && cursor == text.size() &&
        isCompleteIpv4Part(text)) {
        // A full octet passes the digit on to the next one, which it replaces.
        enterOctet(index + 2, false);
        QCoreApplication::sendEvent(edits_[index + 2], key);
        return true;
    }
    return false;
}

void QIPLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(true, this);
        // A click on the frame or a dot enters the field.
        enterField(Qt::MouseFocusReason);
    }
    // Plain widget handling: the container's own line-edit surface takes no cursor.
    QWidget::mousePressEvent(event);
}

void QIPLineEdit::paintEvent(QPaintEvent*) {}
