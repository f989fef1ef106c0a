#pragma once

#include <QString>

class QTextEdit;

namespace qv {

// Texts from outside the program (printer replies, files, user input, exception texts) must show as
// they stand: Qt's widgets read any text that looks like markup as rich text, which lets a printer
// lay out the window or load images from local paths.

// The text for a tool tip: one that looks like markup is escaped into a paragraph of its own, so the
// tip shows its characters; any other text is returned as it is.
QString plainToolTip(const QString& text);

// Appends the text as a new paragraph, as QTextEdit::append does, but never reads it as markup.
void appendPlainParagraph(QTextEdit* edit, const QString& text);

} // namespace qv
