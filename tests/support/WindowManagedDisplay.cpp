/*
 * Runs a private Xvfb with openbox on it, so that windows can be tested under a real window
 * manager. start() brings up the server, the environment, an XCB connection and then the manager,
 * each needing the one before; the destructor takes them down in reverse. The other methods talk
 * to the server over that one connection, separate from Qt's own, to read properties and focus or
 * to send events.
 */
#include "WindowManagedDisplay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A child program that ends with the test.
pid_t startChild(const std::vector<std::string>& arguments, int keepOpen = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The signal setting survives the exec, so the kernel ends the child even when the test
        // dies without running a destructor.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Descriptors inherited from the test are closed, apart from keepOpen, which the new
        // program is to write to. The standard three stay.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepOpen) {
                close(fd);
            }
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    return pid;
}

void endChild(pid_t pid) {
    // Zero or a negative pid must not reach kill, where it would address a group of processes. The
    // wait reaps the child, and lasts until it has ended.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace

WindowManagedDisplay::~WindowManagedDisplay() {
    // XCB wants the connection released even when it is in an error state. The clients go before
    // the server they depend on.
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
    endChild(manager_);
    endChild(server_);
}

// Returns an empty string once the manager is in charge, otherwise what failed. What was already
// started is left to the destructor.
std::string WindowManagedDisplay::start() {
    int fds[2];
    if (pipe(fds) != 0) {
        return "no pipe";
    }
    // With -displayfd the server picks a free display number itself and writes it to the pipe when
    // it is ready, so no number is fixed here.
    server_ = startChild({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp", "-noreset"},
                         fds[1]);
    // The parent's copy of the write end must go, or a server that dies early would never give end
    // of file on the read.
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    // Reads a byte at a time up to the newline, waiting at most 20 seconds for each: "99" and a
    // newline give display ":99".
    while (poll(&readable, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        return "Xvfb did not start (scripts/install-deps.sh installs it)";
    }
    display_ = ":" + number;
    // Set before openbox starts, which inherits it, and before the caller creates its
    // QApplication, which reads these variables once.
    setenv("DISPLAY", display_.c_str(), 1);
    // Qt's X platform, whatever the test's environment names. The windows draw without OpenGL:
    // Mesa's GLX, loaded otherwise, is no part of what is tested.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
        return "no connection to " + display_;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    manager_ = startChild({"openbox", "--sm-disable"});
    // Up to 200 checks 50 ms apart, about ten seconds. A window manager announces itself with this
    // property on the root window.
    for (int i = 0; i < 200; ++i) {
        if (hasProperty(root_, "_NET_SUPPORTING_WM_CHECK")) {
            return std::string();
        }
        int status = 0;
        if (waitpid(manager_, &status, WNOHANG) == manager_) {
            // Already reaped by this waitpid, so the destructor must not signal a pid that may
            // since belong to another process.
            manager_ = -1;
            return "openbox ended at once (scripts/install-deps.sh installs it)";
        }
        usleep(50000);
    }
    return "openbox did not take the display";
}

// Tells the state at the moment of the call; the manager sets the frame extents when it takes a
// window over, which may be after Qt has shown it.
bool WindowManagedDisplay::manages(QWidget* window) {
    return hasProperty(static_cast<xcb_window_t>(window->winId()), "_NET_FRAME_EXTENTS");
}

void WindowManagedDisplay::closeThroughWindowManager(QWidget* window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    // Source indication 2 marks a request by direct user action, as from a pager.
    event.data.data32[1] = 2;
    // Sent to the root window with the substructure masks, where the manager listens, and not to
    // the window itself: the manager then does the closing.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // XCB buffers requests, and no reply is awaited here that would push this one out.
    xcb_flush(connection_);
}

xcb_window_t WindowManagedDisplay::focusedWindow() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    xcb_window_t focus = reply != nullptr ? reply->focus : XCB_WINDOW_NONE;
    free(reply);
    // PointerRoot (1) names no window.
    return focus == XCB_INPUT_FOCUS_POINTER_ROOT ? XCB_WINDOW_NONE : focus;
}

// Sends a press and a release to the focused window. Returns false, with nothing sent, when no key
// has the symbol or no window has the focus.
bool WindowManagedDisplay::pressKey(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    if (mapping == nullptr) {
        return false;
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t keycode = 0;
    for (int code = 0; code < count && keycode == 0; ++code) {
        // Only the first symbol of each key is compared, the one without modifiers. With a lowest
        // keycode of 8 and 7 symbols per key, code 15 reads symbols[105] and stands for keycode
        // 23.
        if (symbols[code * mapping->keysyms_per_keycode] == keysym) {
            keycode = static_cast<xcb_keycode_t>(setup->min_keycode + code);
        }
    }
    // The symbols point into this reply, so it is freed only after the search.
    free(mapping);
    const xcb_window_t focus = focusedWindow();
    if (keycode == 0 || focus == XCB_WINDOW_NONE) {
        return false;
    }
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.time = XCB_CURRENT_TIME;
        event.root = root_;
        event.event = focus;
        event.child = XCB_WINDOW_NONE;
        event.same_screen = 1;
        xcb_send_event(connection_, 1, focus,
                       type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection_);
    return true;
}

xcb_atom_t WindowManagedDisplay::atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    // The request creates an unknown name, so XCB_ATOM_NONE here means that the request itself
    // failed.
    const xcb_atom_t found = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return found;
}

bool WindowManagedDisplay::hasProperty(xcb_window_t window, const char* name) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_ATOM_ANY, 0, 16), nullptr);
    // The server answers for an absent property too, with type none; a property that exists but is
    // empty counts as found.
    const bool found = reply != nullptr && reply->type != XCB_ATOM_NONE;
    free(reply);
    return found;
}

// Returns 1 without calling run when the display fails to start, otherwise run's own result. The
// display lives on this stack frame, so shown is valid only while run executes.
int runOnDisplay(const char* program, WindowManagedDisplay*& shown, const std::function<int()>& run) {
    WindowManagedDisplay display;
    const std::string failure = display.start();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, failure.c_str());
        return 1;
    }
    shown = &display;
    const int code = run();
    shown = nullptr;
    return code;
}
