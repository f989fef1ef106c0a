#pragma once

#include "ToolConfig.h"

#include <QList>
#include <QString>

class QWidget;

// A screen's configured message table. Message n is entry n; a table too short for n shows a
// warning that names the missing entry instead, so a short config.ini never ends the program.
class ToolMessages {
public:
    explicit ToolMessages(const QString& fallbackTitle, QList<MessageBoxEntry> entries = readMessageBoxes());

    int count() const { return entries_.size(); }
    bool has(int n) const { return n >= 0 && n < entries_.size(); }
    // Entry n's text, or the text of the missing-entry warning.
    QString text(int n) const;

    // The boxes of ToolMessageBoxes with entry n's title, text + extra and buttons; without entry n
    // the missing-entry warning (whose answer is no Ok).
    int warning(QWidget* parent, int n, const QString& extra = QString()) const;
    int information(QWidget* parent, int n, const QString& extra = QString()) const;
    int question(QWidget* parent, int n, const QString& extra = QString()) const;
    // " 错误码：" and the code, as the boxes append it.
    static QString codeText(int code);
    // The missing-entry warning for n.
    int showMissing(QWidget* parent, int n) const;

private:
    QString fallbackTitle_;
    QList<MessageBoxEntry> entries_;
};
