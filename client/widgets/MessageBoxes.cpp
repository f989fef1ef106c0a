#include "MessageBoxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace qv {

namespace {

// GUI thread only, like the boxes themselves.
MessageBoxes::Handler& installedHandler() {
    static MessageBoxes::Handler handler;
    return handler;
}

// What a title bar takes besides the title: the window's icon and its buttons, with their margins
// (openbox, KWin and Mutter themes take 100 to 150 pixels).
constexpr int kTitleBarExtras = 160;

int showRealBox(const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, request.parent);
    // The texts are built around printer replies, file contents and what the user typed: never markup.
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < request.buttons.size(); ++i) {
        buttons.append(
            box.addButton(request.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    fitTitle(box);
    box.exec();
    return buttons.indexOf(box.clickedButton());
}

} // namespace

namespace {

// How many times the open boxes were cancelled; GUI thread only.
unsigned& cancellations() {
    static unsigned count = 0;
    return count;
}

} // namespace

void fitTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr || box.windowTitle().isEmpty()) {
        return;
    }
    // Title bars mostly draw the title bold, in a font like the application's.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarExtras;
    // The box takes the width of its layout when it shows: an empty row as wide as the title needs.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
}

int MessageBoxes::show(const MessageBoxRequest& request) {
    // A copy, so that a handler may replace itself while it answers.
    const Handler handler = installedHandler();
    const unsigned cancelledBefore = cancellations();
    const int answer = handler ? handler(request) : showRealBox(request);
    return cancellations() == cancelledBefore ? answer : -1;
}

void MessageBoxes::cancelOpen() {
    ++cancellations();
}

MessageBoxes::Handler MessageBoxes::setHandler(Handler handler) {
    Handler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

} // namespace qv
