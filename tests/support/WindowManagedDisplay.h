#pragma once
// An X server of the test's own (Xvfb, on a display it picks) with a window manager (openbox), for
// tests that close windows as a user does: through the window manager, which Qt's offscreen
// platform has none of. scripts/install-deps.sh installs both.

#include <QWidget>

#include <xcb/xcb.h>

#include <functional>
#include <string>
#include <sys/types.h>

class WindowManagedDisplay {
public:
    WindowManagedDisplay() = default;
    WindowManagedDisplay(const WindowManagedDisplay&) = delete;
    WindowManagedDisplay& operator=(const WindowManagedDisplay&) = delete;
    ~WindowManagedDisplay();

    // Starts the server and the window manager and points DISPLAY and Qt's platform at them; what
    // went wrong, empty once the window manager runs. Call it before the application is made.
    std::string start();

    // Whether the window manager has framed the window (it then answers a close request for it).
    bool manages(QWidget* window);

    // The window manager's close of a window, asked as a task bar or the title bar's button asks
    // it; the window manager then sends the window its WM_DELETE_WINDOW.
    void closeThroughWindowManager(QWidget* window);

    // A key pressed and let go (an X keysym: 0xff0d is Return), given to whichever window holds the
    // X server's input focus, as the window manager set it; false when no window holds it.
    bool pressKey(uint32_t keysym);
    // The window that holds the input focus, or 0.
    xcb_window_t focusedWindow();

private:
    xcb_atom_t atom(const char* name);
    bool hasProperty(xcb_window_t window, const char* name);

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

// Runs a test program's tests on a display of their own: run makes the application (after the
// display, whose platform it takes) and runs the tests, with shown pointing at the display
// meanwhile. 1, said on standard error, when the display cannot start.
int runOnDisplay(const char* program, WindowManagedDisplay*& shown, const std::function<int()>& run);
