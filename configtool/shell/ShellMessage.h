#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class AboutDialog;

namespace qv {

// The shell's modal result box: one button, "确定" unless named, through the message-box seam.
// Not shown when the action it tells of is for no one any more (its login ended or its window
// closed while it waited).
void showShellMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const QString& button = QString());
// The same box, shown whatever became of the action that is under way: for what the shell tells
// of itself (a login that ended).
void showShellBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                  const QString& button = QString());

// The about box of the shell's windows, hidden, a child of the window.
AboutDialog* createAboutDialog(QWidget* window);

// The logout of the shell's windows: the printer's logout, then back to the login dialog unless
// the printer refused it with another code than an invalid token; hideAll hides the window's views.
void logOutOfPrinter(QWidget* window, const std::function<void()>& hideAll);

} // namespace qv
