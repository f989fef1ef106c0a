#pragma once
// Tab pressed as many times on whatever holds the focus (QTest's key events, on Qt's offscreen
// platform): the object names of the widgets that held the focus after each press.

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

inline std::vector<std::string> tabWalk(size_t presses) {
    std::vector<std::string> walked;
    for (size_t i = 0; i < presses; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(QApplication::focusWidget() != nullptr
                             ? QApplication::focusWidget()->objectName().toStdString()
                             : std::string("(nothing)"));
    }
    return walked;
}
