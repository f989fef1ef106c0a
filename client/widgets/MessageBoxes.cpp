#include "MessageBoxes.h"

#include <QPushButton>

namespace qv {

namespace {

// GUI thread only, like the boxes themselves.
MessageBoxes::Handler& installedHandler() {
    static MessageBoxes::Handler handler;
    return handler;
}

int showRealBox(const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, request.parent);
    // The texts are built around printer replies, file contents and what the user typed: never markup.
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < request.buttons.size(); ++i) {
        buttons.append(
            box.addButton(request.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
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
