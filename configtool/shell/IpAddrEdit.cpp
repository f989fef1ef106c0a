/*
 * Joins four part fields inside one frame into a single address editor. The constructor links each
 * part to its neighbours and routes the parts' signals to the widget's own, which carry the whole
 * address. Every frame style goes through applyFrameStyle, which replaces the frame's entire
 * sheet, so the latest style call wins.
 */
#include "IpAddrEdit.h"

#include "ui_IpAddrEdit.h"

namespace {

const char kFrameRule[] = "QFrame#frameIP{border:1px solid %1 color red;border-radius:%2px;}";
const char kFirstPartRule[] = "QLineEdit#txtIP1{border-top-left-radius:%1px;border-bottom-left-radius:%1px;}";
const char kLastPartRule[] =
    "QLineEdit#txtIP4{border-top-right-radius:%1px;border-bottom-right-radius:%1px;}";
const char kPlainParts[] = "QLineEdit{border:none;}";

} // namespace

IpAddrEdit::IpAddrEdit(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::IpAddrEdit>()) {
    ui->setupUi(this);
    // The outer sides are null, and a part tests for that before it moves the focus.
    ui->txtIP1->setNeighbours(nullptr, ui->txtIP2);
    ui->txtIP2->setNeighbours(ui->txtIP1, ui->txtIP3);
    ui->txtIP3->setNeighbours(ui->txtIP2, ui->txtIP4);
    ui->txtIP4->setNeighbours(ui->txtIP3, nullptr);
    for (IpPartLineEdit* part : {ui->txtIP1, ui->txtIP2, ui->txtIP3, ui->txtIP4}) {
        // Qt emits textChanged for typing and for setText alike, but textEdited for the user's
        // edits only.
        connect(part, &QLineEdit::textChanged, this, &IpAddrEdit::textchangedslot);
        connect(part, &QLineEdit::textEdited, this, &IpAddrEdit::texteditedslot);
        connect(part, &IpPartLineEdit::getStartEdit, this, &IpAddrEdit::editClick);
    }
    // The editor's focus, set or given by a click on its frame or a dot, is its first part's.
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(ui->txtIP1);
    applyFrameStyle(borderColor, QStringLiteral("QLineEdit{background-color:transparent}"),
                    QString::fromLatin1(kFirstPartRule), QString::fromLatin1(kLastPartRule));
}

IpAddrEdit::~IpAddrEdit() = default;

QString IpAddrEdit::text() const {
    // The four-argument arg() fills all places in one pass, so a "%1" inside a part is not
    // substituted again.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ui->txtIP1->text(), ui->txtIP2->text(), ui->txtIP3->text(), ui->txtIP4->text());
}

void IpAddrEdit::setText(const QString& text) {
    QStringList fields = text.split(QLatin1Char('.'));
    // The fourth part takes the rest whole, so that text() gives back any text with three dots or
    // more as it came: the address checks then judge what the printer holds, not a cut copy.
    if (fields.size() > 4) {
        // "1.2.3.4.5" becomes the fields 1, 2, 3 and "4.5".
        fields = fields.mid(0, 3) << fields.mid(3).join(QLatin1Char('.'));
    }
    const QList<IpPartLineEdit*> parts{ui->txtIP1, ui->txtIP2, ui->txtIP3, ui->txtIP4};
    for (int i = 0; i < parts.size(); ++i) {
        // "10.0" empties the last two parts. Each part that changes emits textchanged at once, so
        // listeners can see a mix of old and new parts before the last one is set.
        parts[i]->setText(i < fields.size() ? fields.at(i) : QString());
    }
}

void IpAddrEdit::setPartsStyleSheet(const QString& styleSheet) {
    for (IpPartLineEdit* part : {ui->txtIP1, ui->txtIP2, ui->txtIP3, ui->txtIP4}) {
        // A sheet set on the part itself takes precedence over the rules it inherits from the
        // frame.
        part->setStyleSheet(styleSheet);
    }
}

void IpAddrEdit::setEditable(bool editable) {
    for (IpPartLineEdit* part : {ui->txtIP1, ui->txtIP2, ui->txtIP3, ui->txtIP4}) {
        // Read-only parts still take focus and allow selection, unlike the disabled ones of
        // setEditEnabled.
        part->setReadOnly(!editable);
    }
}

void IpAddrEdit::setEditEnabled(bool enabled) {
    for (IpPartLineEdit* part : {ui->txtIP1, ui->txtIP2, ui->txtIP3, ui->txtIP4}) {
        part->setEnabled(enabled);
    }
    if (enabled) {
        setEnabledStyle();
    } else {
        setDisabledStyle();
    }
}

void IpAddrEdit::setSelectedStyle() {
    applyFrameStyle(selectedBorderColor, QString::fromLatin1(kPlainParts),
                    QString::fromLatin1(kFirstPartRule), QString::fromLatin1(kLastPartRule));
}

void IpAddrEdit::setEnabledStyle() {
    applyFrameStyle(borderColor, QString::fromLatin1(kPlainParts), QString::fromLatin1(kFirstPartRule),
                    QString::fromLatin1(kLastPartRule));
}

void IpAddrEdit::setDisabledStyle() {
    // The 0px radius covers all parts, but the rules by object name are more specific and still
    // round the outer top corners.
    applyFrameStyle(borderColor,
                    QStringLiteral("QLineEdit{background-color:transparent;border:none;border-radius:0px}"),
                    QStringLiteral("QLineEdit#txtIP1{border-top-left-radius:%1px;}"),
                    QStringLiteral("QLineEdit#txtIP4{border-top-right-radius:%1px;}"));
}

void IpAddrEdit::applyFrameStyle(const QString& frameColour, const QString& partRule,
                                 const QString& firstRule, const QString& lastRule) {
    const QString radius = QString::number(borderRadius);
    ui->frameIP->setStyleSheet(QString::fromLatin1(kFrameRule).arg(frameColour, radius) + partRule +
                               QString(firstRule).replace(QLatin1String("%1"), radius) +
                               QString(lastRule).replace(QLatin1String("%1"), radius));
}

QString IpAddrEdit::paddedText() const {
    return QStringLiteral(" %1 ").arg(text());
}

void IpAddrEdit::textchangedslot(const QString&) {
    emit textchanged(paddedText());
}

void IpAddrEdit::texteditedslot(const QString&) {
    emit textedited(paddedText());
}
