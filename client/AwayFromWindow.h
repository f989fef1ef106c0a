#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWindow;

// Runs work to its end. Called on the window's thread, it runs on a thread of its own while the
// window's thread goes on painting and running its timers; user input and socket events wait until
// work has ended, so nothing the user does overtakes it. Elsewhere it runs in place. work must not
// touch widgets.
void runAwayFromWindow(const std::function<void()>& work);

// For the life of a wait of the window's thread: once the wait has lasted long enough to be
// noticed, the cursor says the window is busy until the wait ends.
class BusyCursorWhileWaiting {
public:
    BusyCursorWhileWaiting();
    ~BusyCursorWhileWaiting();
    BusyCursorWhileWaiting(const BusyCursorWhileWaiting&) = delete;
    BusyCursorWhileWaiting& operator=(const BusyCursorWhileWaiting&) = delete;

private:
    QTimer noticed_;
    bool shown_ = false;
};

// For the life of a wait of the window's thread on a call: the user's input to the windows open when
// the wait began is dropped, as a modal window drops it for the windows below, so that nothing done
// blind acts after the wait. A window opened during the wait (a box of the wait's own code or of a
// queued signal) sits above it and takes input as any modal box does. A close of a window below the
// wait comes through (the window manager's close, Alt+F4), which the window system counts as input
// too and which QEventLoop::ExcludeUserInputEvents would hold back until the call had ended;
// onClose hears it first, with the object closed (a QWindow, then its widget).
class UserInputDropped : public QObject {
public:
    explicit UserInputDropped(std::function<void(QObject*)> onClose);
    ~UserInputDropped() override;
    UserInputDropped(const UserInputDropped&) = delete;
    UserInputDropped& operator=(const UserInputDropped&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether watched is, or belongs to, a window that was open when the wait began.
    bool belowTheWait(QObject* watched) const;

    std::function<void(QObject*)> onClose_;
    // Guarded: a window closed and deleted during the wait must not pass for a new one at its address.
    QList<QPointer<QWindow>> below_;
};
