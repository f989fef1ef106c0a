#include "PlainText.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace qv {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Kept on one line as a plain tip would be.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void appendPlainParagraph(QTextEdit* edit, const QString& text) {
    // A pane scrolled to its end follows the new paragraph, as with append.
    QScrollBar* bar = edit->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(edit->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!edit->document()->isEmpty()) {
        cursor.insertBlock(edit->textCursor().blockFormat(), edit->textCursor().charFormat());
    } else {
        cursor.setCharFormat(edit->textCursor().charFormat());
    }
    cursor.insertText(text);
    cursor.endEditBlock();
    if (atBottom) {
        bar->setValue(bar->maximum());
    }
}

} // namespace qv
