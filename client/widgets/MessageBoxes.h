#pragma once

#include <QMessageBox>
#include <QStringList>

#include <functional>

namespace qv {

// One message box: what it shows and the texts of its buttons, left to right.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    QString title;
    // Shown as plain text, whatever it looks like.
    QString text;
    QStringList buttons;
};

// Every message box of the windowed programs goes through here, so that a test can answer the boxes
// of a flow unattended and see what they said.
class MessageBoxes {
public:
    // Answers a request with the index of the chosen button, or -1 when the box was closed without.
    using Handler = std::function<int(const MessageBoxRequest&)>;

    // Shows the box modally (or hands it to the installed handler) and returns the answer.
    static int show(const MessageBoxRequest& request);
    // Replaces the real boxes; an empty handler brings them back. Returns the handler it replaced.
    static Handler setHandler(Handler handler);
    // Every box open now answers -1, as closed without a button, whatever is chosen in it from here
    // on: what ends (a login) takes its open questions with it. Closing the boxes is the caller's.
    static void cancelOpen();
};

// Widens a box so that a window manager's title bar shows its whole title: a box is as wide as its
// text, and a title bar gives the title only what its buttons leave. Before the box shows.
void fitTitle(QMessageBox& box);

// Installs a handler for one scope and puts the previous one back when it ends.
class ScopedMessageBoxHandler {
public:
    explicit ScopedMessageBoxHandler(MessageBoxes::Handler handler)
        : previous_(MessageBoxes::setHandler(std::move(handler))) {}
    ~ScopedMessageBoxHandler() { MessageBoxes::setHandler(std::move(previous_)); }
    ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
    ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;

private:
    MessageBoxes::Handler previous_;
};

} // namespace qv
