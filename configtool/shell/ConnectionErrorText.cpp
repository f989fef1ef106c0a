#include "ConnectionErrorText.h"

#include "GlobalError.h"
#include "LoginContext.h"

QString connectionErrorText() {
    const QSharedPointer<LoginContext> context = processLoginContext();
    const int mode = context ? context->connectMode() : 0;
    if (mode == LoginContext::kNetworkMode) {
        return qv::GlobalError::resultString(-10001);
    }
    if (mode == LoginContext::kUsbMode) {
        return qv::GlobalError::resultString(-10002);
    }
    return QString();
}
