#pragma once

#include <QTimer>

#include <functional>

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
