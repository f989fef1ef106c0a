#pragma once

#include <QMessageBox>
#include <QString>

namespace qv {

// The shell's modal result box: one button, "确定" unless named, through the message-box seam.
void showShellMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const QString& button = QString());

} // namespace qv
