/*
 * Picks the connection error text by the login context's connection mode, and puts that text ahead
 * of the translated warning for unanswered writes.
 */
#include "ConnectionErrorText.h"

#include "GlobalError.h"
#include "LoginContext.h"

#include <QCoreApplication>

QString connectionErrorText() {
    const QSharedPointer<LoginContext> context = processLoginContext();
    // A null context counts as mode 0 rather than being dereferenced.
    const int mode = context ? context->connectMode() : 0;
    if (mode == LoginContext::kNetworkMode) {
        return qv::GlobalError::resultString(-10001);
    }
    if (mode == LoginContext::kUsbMode) {
        return qv::GlobalError::resultString(-10002);
    }
    return QString();
}

QString noAnswerWriteText() {
    // When the connection text is empty, the result still begins with the line break.
    return connectionErrorText() + QLatin1Char('\n') +
           QCoreApplication::translate("ConnectionErrorText",
                                       "未收到打印机的应答，无法确定设置是否已生效（打印机可能仍会应用）；"
                                       "再次进入此页时将重新读取打印机的设置。");
}
