#include "FacadeCall.h"

#include "AwayFromWindow.h"

#include "Client.h"
#include "SyncServiceClient.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

namespace {

// How often the window's thread looks whether the answer has come.
constexpr int kAnswerPollMs = 10;

std::atomic<int> deadlineSeconds{Client::kCallTimeoutSeconds};

// Work left for the printer: its receiver and the login it is for (none for no login's).
struct WaitingWork {
    QPointer<QObject> receiver;
    std::function<void()> work;
    std::optional<SessionLink> login;

    // Whether it is still anyone's: its receiver is there and its login, if any, lasts.
    bool wanted() const { return receiver && (!login || login->lasts()); }
};

// The printer calls of the window's thread; only that thread touches this.
struct WindowCalls {
    bool pending = false;
    int scopes = 0;
    // Calls made outside any scope: each holds its action open until the event loop runs again.
    quint64 looseCalls = 0;
    bool linkFailed = false;
    bool sessionEnded = false;
    // The application was told to quit while a call waited: nothing more goes to a printer until
    // the quit has run its course (aboutToQuit).
    bool quitting = false;
    // The window closed while a call of its waited (and not shown since): it hears nothing more of
    // that action.
    QPointer<QWidget> closedWindow;
    // A call of the current action was cut by its window's close, and what that call may have
    // changed at the printer.
    bool cutByClose = false;
    QString cutChange;
    // The close of the waiting call's window is under way (its close handler runs): the cut follows
    // once the window is off the screen.
    bool callWindowClosing = false;
    // What the calls change at the printer (the innermost CallChanges), and the waiting call's.
    QString change;
    QString pendingChange;
    // The window the calls come from once a CallWindow names one; a null one names none.
    std::optional<QPointer<QWidget>> callWindow;
    // What waits for the printer to be free, in order.
    std::deque<WaitingWork> waiting;
    // A call made outside any scope holds the printer, for what waits, until the code that made it
    // has returned to its event loop.
    bool looseCallOpen = false;
    // Only the latest return to the event loop releases what waits (releaseOnLoopReturn).
    quint64 releases = 0;
    bool releasing = false;
    // Leaves the waiting call when its login has ended; empty while none waits.
    std::function<void()> leaveIfEnded;
};

WindowCalls& windowCalls() {
    static WindowCalls calls;
    return calls;
}

// A call on a thread of its own, which owns what it uses: the window's thread may stop waiting for it.
struct AwayCall {
    explicit AwayCall(std::function<int()> work) : call(std::move(work)) {}
    const std::function<int()> call;
    const std::shared_ptr<rpc::CallCut> cut = std::make_shared<rpc::CallCut>();
    // Written by the call's thread before done.
    int result = -1;
    std::atomic<bool> done{false};
};

// The threads of the calls that a login's end left, joined once they have ended; the window's
// thread alone touches this.
class LeftCalls {
public:
    ~LeftCalls() { joinAll(); }

    void add(std::thread worker, std::shared_ptr<AwayCall> call) {
        joinEnded();
        left_.push_back({std::move(worker), std::move(call)});
    }
    void joinEnded() {
        for (auto entry = left_.begin(); entry != left_.end();) {
            if (entry->call->done.load(std::memory_order_acquire)) {
                entry->worker.join();
                entry = left_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    bool joinWithin(std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        joinEnded();
        while (!left_.empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerPollMs));
            joinEnded();
        }
        return left_.empty();
    }
    void joinAll() {
        for (Left& entry : left_) {
            entry.worker.join();
        }
        left_.clear();
    }

private:
    struct Left {
        std::thread worker;
        std::shared_ptr<AwayCall> call;
    };
    std::vector<Left> left_;
};

LeftCalls& leftCalls() {
    static LeftCalls calls;
    return calls;
}

void endAction() {
    windowCalls().linkFailed = false;
    windowCalls().sessionEnded = false;
    windowCalls().cutByClose = false;
    windowCalls().cutChange.clear();
}

// Whether closing the window closes the widget too: it is the widget's window or one above it.
bool holds(const QWidget* window, const QWidget* widget) {
    for (const QWidget* above = widget; above != nullptr; above = above->parentWidget()) {
        if (above == window) {
            return true;
        }
    }
    return false;
}

// The window a call starting now comes from: the one its scope names, else the modal window the
// user works in, else the active one; null for none.
QWidget* callersWindow() {
    const WindowCalls& calls = windowCalls();
    if (calls.callWindow) {
        return calls.callWindow->data();
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

// Whether what waits for the printer must wait on: a call waits, an action is open, or a loose
// call's code has not returned to its event loop yet.
bool printerTaken() {
    const WindowCalls& calls = windowCalls();
    return calls.pending || calls.scopes > 0 || calls.looseCallOpen;
}

// Runs what waited for the printer, in order, while it stays free.
void runWaiting() {
    WindowCalls& calls = windowCalls();
    if (calls.releasing) {
        return;
    }
    calls.releasing = true;
    while (!calls.waiting.empty() && !printerTaken()) {
        const WaitingWork next = std::move(calls.waiting.front());
        calls.waiting.pop_front();
        if (next.wanted()) {
            next.work();
        }
    }
    calls.releasing = false;
}

// Runs onReturn once control is back in the event loop that the code running now was called from.
// Qt delivers a deferred delete only there: neither processEvents() nor an event loop nested
// deeper (a modal exec(), a call's wait) delivers it.
class LoopReturn : public QObject {
public:
    explicit LoopReturn(std::function<void()> onReturn) : QObject(qApp), onReturn_(std::move(onReturn)) {
        deleteLater();
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::DeferredDelete) {
            const std::function<void()> onReturn = std::move(onReturn_);
            onReturn();
        }
        return QObject::event(event);
    }

private:
    std::function<void()> onReturn_;
};

// The printer has just become free: what waits for it runs once the code of the action or call
// that held it has returned to its event loop, never inside what that code still runs (a
// processEvents(), a message box's exec()), where a call would count as the ended action's.
void releaseOnLoopReturn() {
    WindowCalls& calls = windowCalls();
    const quint64 release = ++calls.releases;
    new LoopReturn([release] {
        WindowCalls& calls = windowCalls();
        // An earlier return may be one from deeper inside what the latest release's code runs.
        if (release != calls.releases) {
            return;
        }
        if (!calls.pending && calls.scopes == 0) {
            calls.looseCallOpen = false;
        }
        runWaiting();
    });
}

// The windows while a call waits: the user's input is dropped and a window's close comes through.
class WaitingWindows {
public:
    explicit WaitingWindows(QWidget* owner)
        : owner_(owner), hadOwner_(owner != nullptr), input_([this](QObject* closed) {
              if (closed->isWidgetType() && static_cast<QWidget*>(closed)->isWindow()) {
                  auto* window = static_cast<QWidget*>(closed);
                  closed_.append(window);
                  // Heard before the window's own close handler, which may end the login: that
                  // end is the cut's.
                  if (owner_ && holds(window, owner_)) {
                      windowCalls().callWindowClosing = true;
                  }
              }
          }) {}

    // The window whose close is under way and closes the call's window, or null.
    QWidget* closing() const {
        for (const QPointer<QWidget>& window : closed_) {
            if (window && holds(window, owner_)) {
                return window;
            }
        }
        return nullptr;
    }

    // Whether the window of the waiting call has closed, or a window that holds it, or it is gone;
    // closed is then the window whose close it was (null when gone).
    bool ownerClosed(QPointer<QWidget>& closed) const {
        if (hadOwner_ && !owner_) {
            closed.clear();
            return true;
        }
        for (const QPointer<QWidget>& window : closed_) {
            if (window && !window->isVisible() && holds(window, owner_)) {
                closed = window;
                return true;
            }
        }
        return false;
    }

private:
    // The window the call came from; the close of any other window is not the call's.
    QPointer<QWidget> owner_;
    const bool hadOwner_;
    QList<QPointer<QWidget>> closed_;
    const UserInputDropped input_;
};

} // namespace

int callDeadlineSeconds() {
    return deadlineSeconds.load();
}

void setCallDeadlineSeconds(int seconds) {
    deadlineSeconds.store(seconds > 0 ? seconds : Client::kCallTimeoutSeconds);
}

PrinterAction::PrinterAction() {
    WindowCalls& calls = windowCalls();
    if (calls.scopes++ == 0 && !calls.pending) {
        // A loose call's action before this one is over.
        ++calls.looseCalls;
        endAction();
    }
}

PrinterAction::~PrinterAction() {
    WindowCalls& calls = windowCalls();
    if (--calls.scopes == 0 && !calls.pending) {
        endAction();
        if (detail::onWindowThread()) {
            releaseOnLoopReturn();
        }
    }
}

bool PrinterAction::linkFailed() {
    return windowCalls().linkFailed;
}

bool PrinterAction::sessionEnded() {
    return windowCalls().sessionEnded;
}

bool PrinterAction::cutByClose() {
    const WindowCalls& calls = windowCalls();
    return calls.cutByClose || (calls.pending && calls.callWindowClosing);
}

QString PrinterAction::changeLeftUnknown() {
    const WindowCalls& calls = windowCalls();
    if (calls.cutByClose) {
        return calls.cutChange;
    }
    return calls.pending && calls.callWindowClosing ? calls.pendingChange : QString();
}

CallChanges::CallChanges(const QString& change) : onWindow_(detail::onWindowThread()) {
    if (onWindow_) {
        previous_ = windowCalls().change;
        windowCalls().change = change;
    }
}

CallChanges::~CallChanges() {
    if (onWindow_) {
        windowCalls().change = previous_;
    }
}

CallWindow::CallWindow(QWidget* window)
    : onWindow_(detail::onWindowThread()), previous_(onWindow_ ? windowCalls().callWindow : std::nullopt) {
    // Another thread's calls do not wait on the windows.
    if (onWindow_) {
        windowCalls().callWindow = QPointer<QWidget>(window);
    }
}

CallWindow::~CallWindow() {
    if (onWindow_) {
        windowCalls().callWindow = previous_;
    }
}

bool closedDuringCall(const QWidget* widget) {
    const QWidget* closed = windowCalls().closedWindow.data();
    return widget != nullptr && closed != nullptr && !closed->isVisible() && holds(closed, widget);
}

bool printerCallPending() {
    return windowCalls().pending;
}

namespace {

// The login whose work is left now; none for no login's work.
std::optional<SessionLink> loginOf(WorkFor owner) {
    if (owner == WorkFor::NoLogin) {
        return std::nullopt;
    }
    return SessionLink(QSharedPointer<LoginContext>());
}

void runWhenPrinterFree(WaitingWork entry) {
    WindowCalls& calls = windowCalls();
    // Behind what waits already, which a release to come runs. Only the window's thread waits.
    if (detail::onWindowThread() && (printerTaken() || !calls.waiting.empty())) {
        calls.waiting.push_back(std::move(entry));
        return;
    }
    if (entry.wanted()) {
        entry.work();
    }
}

} // namespace

void whenPrinterFree(QObject* receiver, std::function<void()> work, WorkFor owner) {
    runWhenPrinterFree({receiver != nullptr ? receiver : qApp, std::move(work), loginOf(owner)});
}

void afterWindowClosed(QWidget* window, std::function<void()> work) {
    // The login that lasts at the close, not the one that may last once the close has gone through.
    WaitingWork entry{window, std::move(work), loginOf(WorkFor::TheLogin)};
    QTimer::singleShot(0, window,
                       [entry = std::move(entry)]() mutable { runWhenPrinterFree(std::move(entry)); });
}

namespace detail {

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<const QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
}

bool mayCall(bool beginsAction) {
    WindowCalls& calls = windowCalls();
    if (calls.quitting) {
        qWarning() << "printer call refused: the program is quitting";
        return false;
    }
    if (calls.pending) {
        // Whatever the event loop ran meanwhile must not reach the printer ahead of the call
        // under way, nor open a second wait inside the first.
        qWarning() << "printer call refused: another is waiting for its answer";
        return false;
    }
    if (beginsAction && calls.scopes == 0) {
        ++calls.looseCalls;
        endAction();
    }
    return !calls.linkFailed;
}

void called(int result, bool sessionEnded) {
    WindowCalls& calls = windowCalls();
    if (result == -1) {
        calls.linkFailed = true;
    }
    if (sessionEnded) {
        calls.sessionEnded = true;
    }
    if (calls.scopes == 0) {
        // Only the last loose call's turn of the event loop ends the action.
        const quint64 serial = ++calls.looseCalls;
        QTimer::singleShot(0, qApp, [serial] {
            const WindowCalls& calls = windowCalls();
            if (serial == calls.looseCalls && calls.scopes == 0 && !calls.pending) {
                endAction();
            }
        });
    }
}

} // namespace detail

std::optional<int> callAwayFromWindow(std::function<int()> call, std::function<bool()> lasts) {
    if (!detail::onWindowThread()) {
        return call();
    }
    WindowCalls& calls = windowCalls();
    if (calls.pending) {
        qWarning() << "printer call refused: another is waiting for its answer";
        return -1;
    }
    if (calls.quitting) {
        qWarning() << "printer call refused: the program is quitting";
        return -1;
    }
    leftCalls().joinEnded();
    calls.pending = true;
    calls.closedWindow.clear();
    calls.callWindowClosing = false;
    calls.pendingChange = calls.change;
    const auto away = std::make_shared<AwayCall>(std::move(call));
    // A plain thread: nothing of Qt crosses between the two threads but the answer.
    std::thread worker([away] {
        const rpc::CallCut::Scope scope(away->cut);
        away->result = away->call();
        away->done.store(true, std::memory_order_release);
    });
    QEventLoop waiting;
    const WaitingWindows windows(callersWindow());
    bool closed = false;
    bool left = false;
    calls.leaveIfEnded = [&waiting, &windows, &left, &calls, &lasts, away] {
        if (left || !lasts || lasts()) {
            return;
        }
        // Ended by its own window's close, whose handler ends the login: told as that cut.
        if (calls.callWindowClosing) {
            calls.closedWindow = windows.closing();
            calls.cutByClose = true;
            calls.cutChange = calls.pendingChange;
        }
        left = true;
        calls.sessionEnded = true;
        // The next call need not wait for this frame to unwind.
        calls.pending = false;
        away->cut->cut();
        waiting.quit();
    };
    QTimer answered;
    QObject::connect(&answered, &QTimer::timeout, &waiting, [&waiting, &windows, &closed, &calls, away] {
        if (away->done.load(std::memory_order_acquire)) {
            waiting.quit();
            return;
        }
        QPointer<QWidget> window;
        if (!closed && windows.ownerClosed(window)) {
            // Its window closed: the call is cut as a quit cuts it, and the rest of the
            // action is neither sent nor told, as when the login ends meanwhile.
            closed = true;
            calls.closedWindow = window;
            calls.sessionEnded = true;
            calls.cutByClose = true;
            calls.cutChange = calls.pendingChange;
            away->cut->cut();
        } else if (!closed) {
            // A close its window refused: the call goes on.
            calls.callWindowClosing = false;
        }
    });
    answered.start(kAnswerPollMs);
    std::optional<BusyCursorWhileWaiting> busyCursor(std::in_place);
    // The loop does not run at all (-1) once a quit was asked: while the program's event loop runs
    // (a quit under way) that too is a quit; before it runs, or without it, the wait is the call's.
    const int ended = waiting.exec();
    const bool quit = ended != -1 || QThread::currentThread()->loopLevel() > 0;
    calls.leaveIfEnded = nullptr;
    if (!left && quit && !away->done.load(std::memory_order_acquire)) {
        // Only a quit of the application ends the wait before the answer (the lock handed over,
        // a window closed): the call is cut as at its deadline, and the rest of the action is not
        // sent, so that the program ends at once.
        static const bool heard = QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                                                   [] { windowCalls().quitting = false; });
        (void)heard;
        calls.quitting = true;
        calls.sessionEnded = true;
        away->cut->cut();
    }
    answered.stop();
    busyCursor.reset();
    if (left) {
        // Cut, it ends on its own thread; its answer is for no one.
        leftCalls().add(std::move(worker), away);
    } else {
        worker.join();
        calls.pending = false;
    }
    calls.callWindowClosing = false;
    calls.pendingChange.clear();
    // Within an action, the action's end frees the printer.
    if (calls.scopes == 0) {
        calls.looseCallOpen = true;
        releaseOnLoopReturn();
    }
    if (left) {
        return std::nullopt;
    }
    return away->result;
}

void leaveCallOfEndedLogin() {
    WindowCalls& calls = windowCalls();
    if (calls.pending && calls.leaveIfEnded) {
        // A copy: leaving clears nothing it runs from, but the wait's end clears the member.
        const std::function<void()> leave = calls.leaveIfEnded;
        leave();
    }
}

void waitForLeftCalls() {
    leftCalls().joinAll();
}

bool waitForLeftCalls(std::chrono::milliseconds bound) {
    return leftCalls().joinWithin(bound);
}

} // namespace qv
