#pragma once

// Texts a printer, a file or a user could hand the windowed programs that Qt would read as markup,
// and what a widget that reads markup where it may shows of a text.

#include <QString>
#include <QStringList>
#include <QTextDocument>

// A heading, an image from a local path, a link to a local file, and a bare "<" that no reader
// should take for the start of a tag.
inline QStringList markupLikeTexts() {
    return {QStringLiteral("<h1>x</h1>"), QStringLiteral("<img src=\"/tmp/x.png\">"),
            QStringLiteral("<a href=\"file:///etc/shadow\">click</a>"), QStringLiteral("a<b")};
}

// The characters an automatic-format label or tool tip shows for the text: Qt reads it as markup
// exactly when it might be rich text.
inline QString shownByAutoText(const QString& text) {
    QTextDocument document;
    if (Qt::mightBeRichText(text)) {
        document.setHtml(text);
    } else {
        document.setPlainText(text);
    }
    return document.toPlainText();
}
