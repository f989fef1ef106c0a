#pragma once

#include "LoginContext.h"

#include <QSharedPointer>

#include <string>

class QString;

namespace qv {

// One RPC through a client wrapper over the session's connector. 0 when the printer answered
// (its code is in the response); -1 when no answer came. A link that failed is dropped from the
// session so that the next call connects afresh; a link that stayed busy is kept.
template <class Wrapper, class Args, class Response, class... WrapperArguments>
int facadeCall(const QSharedPointer<LoginContext>& context, int (Wrapper::*method)(Args, Response&),
               const Args& args, Response& response, WrapperArguments... wrapperArguments) {
    if (!context) {
        return -1;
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

std::string utf8(const QString& text);

} // namespace qv
