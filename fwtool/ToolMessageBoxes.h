#pragma once

#include <QString>

class QWidget;

// The tool's three message boxes: the standard buttons of the mask, Ok captioned "确 定" and Cancel
// "取 消"; each returns the standard button clicked (Cancel, or the mask's last button, when the box
// was closed without one). They go through the qv::MessageBoxes seam.
int showQuestionBox(QWidget* parent, const QString& title, const QString& text, int buttons);
int showInformationBox(QWidget* parent, const QString& title, const QString& text, int buttons);
int showWarningBox(QWidget* parent, const QString& title, const QString& text, int buttons);
