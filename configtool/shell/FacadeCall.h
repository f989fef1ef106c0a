#pragma once

#include "LoginContext.h"
#include "Model_types.h"

#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Connector;
class QObject;
class QWidget;

namespace qv {

// The login a facade speaks for, as it stood when the facade was made. Its calls go out only while
// that login lasts: once it has ended (the idle lock, 注销, an invalid token, a lost link), nothing
// left of it (a dialog answered late, a page still at work) reaches the printer any more.
class SessionLink {
public:
    // The facades take the session as a plain context.
    SessionLink(QSharedPointer<LoginContext> context); // NOLINT(google-explicit-constructor)
    // The login request, which begins a login rather than belonging to one.
    struct Login {};
    SessionLink(QSharedPointer<LoginContext> context, Login);

    const QSharedPointer<LoginContext>& context() const { return context_; }
    bool isLogin() const { return login_; }
    // Always true without Setwright's application object.
    bool lasts() const;

private:
    QSharedPointer<LoginContext> context_;
    quint64 generation_ = 0;
    bool login_ = false;
};

// The deadline of each call the facades make, in seconds (the client's own unless set); tests
// shorten it. Any thread.
int callDeadlineSeconds();
void setCallDeadlineSeconds(int seconds);

// One user action of the window's thread: the printer calls made while the outermost scope lasts
// share one fate. Once a call of it got no answer, the rest are not sent and answer -1 at once, so
// that the action ends within one call deadline and its caller tells of it once. A call made
// outside any scope is an action of its own until the window's thread is back in its event loop.
class PrinterAction {
public:
    PrinterAction();
    ~PrinterAction();
    PrinterAction(const PrinterAction&) = delete;
    PrinterAction& operator=(const PrinterAction&) = delete;

    // Whether a call of the current action got no answer.
    static bool linkFailed();
    // Whether the login ended, or the action's window was closed, while a call of the current action
    // waited: the rest of the action is for no one, and tells no one.
    static bool sessionEnded();
    // Whether a call of the current action was cut because its window closed (not for the
    // program's end), or is being cut: its window's close is under way while it waits. A login
    // that ends now ends through that cut, also when the window's own close handler ends it.
    static bool cutByClose();
    // What that cut call may have carried out at the printer (its CallChanges), in the user's
    // words; empty when it changes nothing or no close cut a call.
    static QString changeLeftUnknown();
};

// What the printer calls of the window's thread change at the printer while the scope lasts, in
// the user's words. A call of it that a window's close cuts may or may not have been carried out:
// whoever tells of the cut says so.
class CallChanges {
public:
    explicit CallChanges(const QString& change);
    ~CallChanges();
    CallChanges(const CallChanges&) = delete;
    CallChanges& operator=(const CallChanges&) = delete;

private:
    const bool onWindow_;
    QString previous_;
};

// The window that the printer calls of the window's thread come from while the scope lasts (the
// innermost scope names it). Only the close of that window, or of a window that holds it, cuts a
// call waiting meanwhile; the close of any other window goes through as an ordinary close and the
// call goes on. A null window names none: only the program's end cuts. Without any scope, a call
// is the active modal window's, else the active window's when it starts.
class CallWindow {
public:
    explicit CallWindow(QWidget* window);
    ~CallWindow();
    CallWindow(const CallWindow&) = delete;
    CallWindow& operator=(const CallWindow&) = delete;

private:
    const bool onWindow_;
    std::optional<QPointer<QWidget>> previous_;
};

// Whether the widget's window, or a window that holds it, was closed while a call made from it
// waited (and not shown since): what is left of that action tells it nothing.
bool closedDuringCall(const QWidget* widget);

// Whether a printer call of the window's thread is waiting for its answer.
bool printerCallPending();
// Whom work left for the printer is for: the login that lasts when it is left (a close's check, a
// page's load), or no login (what the login dialog itself tells).
enum class WorkFor { TheLogin, NoLogin };
// Runs work at once when the printer is free: no call of the window's thread waits, no action is
// open (a call outside any scope holds it until its code has returned to the event loop) and
// nothing waits before it. Else it runs once the action or call that holds the printer has ended
// and its code has returned to the event loop, never from an event loop nested inside it (a
// processEvents(), a message box's exec()), where its calls would count as that action's; on the
// window's thread, in the order given, not at all once receiver is gone. For what a timer, a
// queued signal or a close starts: it never nests a second wait nor overtakes the first call.
// Work for the login runs only while that login lasts: once it has ended, the login dialog and its
// one box say why, and nothing the ended login left speaks over them.
void whenPrinterFree(QObject* receiver, std::function<void()> work, WorkFor owner = WorkFor::TheLogin);
// What a window's close must still ask the printer for the login that lasts at the close: runs
// work once the close has gone through and the window is off the screen (from the event loop, never
// inside the close handler, which would keep the window up for the printer's time) and the printer
// is free (whenPrinterFree), also when the close cut a call of an action still open; not at all
// once window is gone or that login has ended.
void afterWindowClosed(QWidget* window, std::function<void()> work);

namespace detail {
// Whether this is the thread of the windows (a QApplication's).
bool onWindowThread();
// On the window's thread: false when the call must not be sent (another is waiting, or the action
// has already lost its link). A login request outside any scope begins an action of its own.
bool mayCall(bool beginsAction);
// On the window's thread, after a call: its wrapper result, and whether its login ended meanwhile.
void called(int result, bool sessionEnded);
} // namespace detail

// Runs call, which waits on the printer, on a thread of its own and returns its result once it has
// ended, within the call's deadline. call owns all it uses: it may end after the wait has. The
// window's thread meanwhile goes on painting and running its timers; the user's keyboard and mouse
// input is dropped, under a busy cursor once the wait is noticeable. Only one such wait is ever open
// on the window's thread. A quit of the application during the wait ends it at once: the call is cut,
// and no printer call of the window's thread is sent until the quit is through, and the action tells
// nothing. A window's close (the window manager's) comes through too; it cuts the call alike only
// when it closes the call's own window (CallWindow) or one that holds it: the rest of the action is
// neither sent nor told. Any other window closes as it would without the call, which goes on. When
// the login the call is for ends during the wait (lasts, when given, says whether it lasts), the call
// is cut and left to end on its own thread, and the wait returns no result at once: the next login
// neither waits for that call nor is refused because of it, and the answer, if one ever comes, is for
// no one.
std::optional<int> callAwayFromWindow(std::function<int()> call, std::function<bool()> lasts = {});

// The login has ended: a call of the window's thread that waits for it is left (see
// callAwayFromWindow). On the window's thread, from the login's end.
void leaveCallOfEndedLogin();

// Waits until every call that a login's end left has ended on its thread.
void waitForLeftCalls();
// The same for at most bound; whether none is left. One still running (a connect, which no cut
// reaches, or a USB transfer) keeps its thread and all its call uses.
bool waitForLeftCalls(std::chrono::milliseconds bound);

// One RPC through a client wrapper over the session's connector. 0 when the printer answered
// (its code is in the response); -1 when no answer came. On the window's thread the call itself
// runs away from it (callAwayFromWindow), within one action (PrinterAction). A link that failed is
// dropped from the session so that the next call connects afresh; a link that stayed busy is kept.
// A call of a login that has ended, before it is sent or while it waits, gets no further: it is
// answered here as the printer answers a token it no longer knows, so that its caller takes the
// way out it already has.
template <class Wrapper, class Args, class Response, class... WrapperArguments>
int facadeCall(const SessionLink& link, int (Wrapper::*method)(Args, Response&), const Args& args,
               Response& response, WrapperArguments... wrapperArguments) {
    const QSharedPointer<LoginContext>& context = link.context();
    if (!context) {
        return -1;
    }
    const auto ended = [&link, &response] {
        if (link.lasts()) {
            return false;
        }
        response.resultCode = rpc::model::ResultCode::CODE_USER_INVALID;
        return true;
    };
    if (ended()) {
        return 0;
    }
    const bool onWindow = detail::onWindowThread();
    if (onWindow && !detail::mayCall(link.isLogin())) {
        return -1;
    }
    // The call's own: a call that its login's end leaves may end after this function has returned.
    const auto answer = std::make_shared<Response>();
    const auto call = [context, method, args, answer, wrapperArguments...] {
        std::shared_ptr<Connector> connector = context->createConnector();
        if constexpr (sizeof...(WrapperArguments) == 0) {
            Wrapper wrapper(std::move(connector), callDeadlineSeconds());
            return (wrapper.*method)(args, *answer);
        } else {
            Wrapper wrapper(std::move(connector), wrapperArguments...);
            return (wrapper.*method)(args, *answer);
        }
    };
    const std::optional<int> answered =
        onWindow ? callAwayFromWindow(call, [link] { return link.lasts(); }) : call();
    if (!answered) {
        // Its login has ended: the links were dropped with it, and the rest of the action tells nothing.
        ended();
        detail::called(0, true);
        return 0;
    }
    const int result = *answered;
    response = *answer;
    if (result == -1) {
        context->clearConnectors();
    }
    const bool endedMeanwhile = ended();
    if (onWindow) {
        detail::called(result, endedMeanwhile);
    }
    if (endedMeanwhile) {
        return 0;
    }
    return result == 0 ? 0 : -1;
}

std::string utf8(const QString& text);

} // namespace qv
