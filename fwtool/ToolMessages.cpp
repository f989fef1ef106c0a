/*
 * Shows the numbered messages loaded from config.ini as warning, information or question boxes.
 * The three box methods check has(n) before they touch entries_, since QList::at must not get an
 * index out of range, and hand a missing entry to showMissing. Otherwise the entry's title, text
 * and button mask go to the matching function of ToolMessageBoxes, whose answer is returned.
 */
#include "ToolMessages.h"

#include "ToolMessageBoxes.h"

#include "widgets/MessageBoxes.h"

#include <QCoreApplication>

namespace {

QString missingText(int n) {
    return QCoreApplication::translate("ToolMessages", "config.ini配置文件异常,缺少：") + QString::number(n);
}

} // namespace

ToolMessages::ToolMessages(const QString& fallbackTitle, QList<MessageBoxEntry> entries)
    : fallbackTitle_(fallbackTitle), entries_(std::move(entries)) {}

// The leading space parts the code from the message, because the boxes join text and extra without
// a separator.
QString ToolMessages::codeText(int code) {
    return QCoreApplication::translate("ToolMessages", " 错误码：") + QString::number(code);
}

QString ToolMessages::text(int n) const {
    return has(n) ? entries_.at(n).text : missingText(n);
}

int ToolMessages::showMissing(QWidget* parent, int n) const {
    qv::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.parent = parent;
    request.title = fallbackTitle_;
    request.text = missingText(n);
    request.buttons = QStringList{QCoreApplication::translate("ToolMessages", "确定")};
    qv::MessageBoxes::show(request);
    // NoButton matches no real button, so a caller that compares the answer with Ok or Yes goes on
    // as if refused.
    return QMessageBox::NoButton;
}

int ToolMessages::warning(QWidget* parent, int n, const QString& extra) const {
    if (!has(n)) {
        return showMissing(parent, n);
    }
    const MessageBoxEntry& entry = entries_.at(n);
    return showWarningBox(parent, entry.title, entry.text + extra, entry.button);
}

int ToolMessages::information(QWidget* parent, int n, const QString& extra) const {
    if (!has(n)) {
        return showMissing(parent, n);
    }
    const MessageBoxEntry& entry = entries_.at(n);
    return showInformationBox(parent, entry.title, entry.text + extra, entry.button);
}

int ToolMessages::question(QWidget* parent, int n, const QString& extra) const {
    if (!has(n)) {
        return showMissing(parent, n);
    }
    const MessageBoxEntry& entry = entries_.at(n);
    return showQuestionBox(parent, entry.title, entry.text + extra, entry.button);
}
