#pragma once

#include "LoginContext.h"
#include "Model_types.h"

#include <QEventLoop>
#include <QSharedPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <string>

class QString;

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
    // Always true without Setwright's application object.
    bool lasts() const;

private:
    QSharedPointer<LoginContext> context_;
    quint64 generation_ = 0;
    bool login_ = false;
};

// One RPC through a client wrapper over the session's connector. 0 when the printer answered
// (its code is in the response); -1 when no answer came. A link that failed is dropped from the
// session so that the next call connects afresh; a link that stayed busy is kept. A call of a login
// that has ended is not sent: it is answered here as the printer answers a token it no longer
// knows, so that its caller takes the way out it already has.
template <class Wrapper, class Args, class Response, class... WrapperArguments>
int facadeCall(const SessionLink& link, int (Wrapper::*method)(Args, Response&), const Args& args,
               Response& response, WrapperArguments... wrapperArguments) {
    const QSharedPointer<LoginContext>& context = link.context();
    if (!context) {
        return -1;
    }
    if (!link.lasts()) {
        response.resultCode = rpc::model::ResultCode::CODE_USER_INVALID;
        return 0;
    }
    Wrapper wrapper(context->createConnector(), wrapperArguments...);
    const int result = (wrapper.*method)(args, response);
    if (result == 0) {
        return 0;
    }
    if (result == -1) {
        context->clearConnectors();
    }
    return -1;
}

// Runs call, which waits on the printer, on a thread of its own and returns its result once it has
// ended, within the call's deadline. The window's thread meanwhile goes on painting and running its
// timers; user input waits.
inline int callAwayFromWindow(const std::function<int()>& call) {
    int result = -1;
    const std::unique_ptr<QThread> thread(QThread::create([&result, &call] { result = call(); }));
    QEventLoop waiting;
    QObject::connect(thread.get(), &QThread::finished, &waiting, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    waiting.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return result;
}

std::string utf8(const QString& text);

} // namespace qv
