// A printer's own status list text, as the status poll reads it from the status reply's custom
// error text (and from the old firmware's status page), and the codes it yields shown in the status
// window after the state code. The first byte is the printer's state.
#include "FuzzApplication.h"
#include "ListenPrinterStatus.h"
#include "Status.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// Made once, reachable until exit.
Status* window = nullptr;
ListenPrinterStatus* poller = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(true);
    window = new Status;
    // Its timer never fires: no event loop runs.
    poller = new ListenPrinterStatus;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int state = static_cast<int8_t>(data[0]);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QStringList codes{QString::number(printerStateToCode(state))};
    QStringList custom;
    if (readStatusListText(text, custom)) {
        for (const QString& code : custom) {
            if (code.size() > 6) {
                std::abort();
            }
        }
        codes << custom;
    } else if (!custom.isEmpty()) {
        std::abort();
    }
    window->onPrinterStatusChanged(QStringLiteral("queue"), codes);
    poller->onPrinterStatusChanged(200, 0, text, QString(), QStringLiteral("10.0.0.5"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
