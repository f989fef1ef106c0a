#include "ShellMessage.h"

#include "widgets/MessageBoxes.h"

#include <QCoreApplication>

void qv::showShellMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QString& button) {
    MessageBoxRequest request;
    request.icon = icon;
    request.parent = parent;
    request.title = title;
    request.text = text;
    request.buttons =
        QStringList{button.isEmpty() ? QCoreApplication::translate("ShellMessage", "确定") : button};
    MessageBoxes::show(request);
}
