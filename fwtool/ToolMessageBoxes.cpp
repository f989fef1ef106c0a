/*
 * Shows a box for a mask of standard buttons and answers with the standard button chosen. The
 * three public functions differ only in the icon they pass to showBox, which turns the mask into
 * an ordered list, hands that list's captions to qv::MessageBoxes and maps the returned index
 * back. List and captions must therefore keep the same order and length.
 */
#include "ToolMessageBoxes.h"

#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QList>
#include <QMessageBox>

namespace {

QString caption(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return QStringLiteral("确 定");
    case QMessageBox::Cancel:
        return QStringLiteral("取 消");
    case QMessageBox::Yes:
        return QCoreApplication::translate("QPlatformTheme", "&Yes");
    case QMessageBox::No:
        return QCoreApplication::translate("QPlatformTheme", "&No");
    case QMessageBox::Close:
        return QCoreApplication::translate("QPlatformTheme", "Close");
    default:
        return QCoreApplication::translate("QPlatformTheme", "OK");
    }
}

int showBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text, int mask) {
    // Left to right as QMessageBox lays them out on this desktop: the accepting button first.
    static const QMessageBox::StandardButton order[] = {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No,
                                                        QMessageBox::Close, QMessageBox::Cancel};
    QList<QMessageBox::StandardButton> buttons;
    for (QMessageBox::StandardButton button : order) {
        // Ok | Cancel gives the list Ok, Cancel, so index 1 means Cancel. Bits for buttons that
        // are not in order are dropped.
        if (mask & button) {
            buttons.append(button);
        }
    }
    // A mask of 0, as an unreadable button setting gives, would otherwise make a box without a
    // button.
    if (buttons.isEmpty()) {
        buttons.append(QMessageBox::Ok);
    }
    qv::MessageBoxRequest request;
    request.icon = icon;
    request.parent = parent;
    request.title = title;
    request.text = text;
    for (QMessageBox::StandardButton button : buttons) {
        request.buttons.append(caption(button));
    }
    const int chosen = qv::MessageBoxes::show(request);
    // The index counts request.buttons, which was filled in the order of buttons; anything outside
    // that range is no click.
    if (chosen >= 0 && chosen < buttons.size()) {
        return buttons.at(chosen);
    }
    // Closed with Escape or by the window system: what Cancel would have answered.
    return buttons.contains(QMessageBox::Cancel) ? QMessageBox::Cancel : buttons.last();
}

} // namespace

int showQuestionBox(QWidget* parent, const QString& title, const QString& text, int buttons) {
    return showBox(QMessageBox::Question, parent, title, text, buttons);
}

int showInformationBox(QWidget* parent, const QString& title, const QString& text, int buttons) {
    return showBox(QMessageBox::Information, parent, title, text, buttons);
}

int showWarningBox(QWidget* parent, const QString& title, const QString& text, int buttons) {
    return showBox(QMessageBox::Warning, parent, title, text, buttons);
}
