#pragma once

#include <QObject>
#include <QString>

namespace qv {

// The texts users see for result codes. The source texts are English; the Chinese ones come from
// ":/globalerror_zh_CN.qm" under this class's context. A code a table lacks gives "unknown error".
class GlobalError : public QObject {
    Q_OBJECT

public:
    // The printer's JSON replies (10000 success, 10001 to 10015), the password rules (2000x), the
    // firewall (21001) and the client's own negative codes.
    static QString resultString(int code);
    // The ResultCode of an RPC response, plus 10000.
    static QString rpcResultString(int code);
    // The result codes kept in the printer's user-behaviour log records.
    static QString logResultString(int code);

private:
    GlobalError() = default;
};

} // namespace qv
