// The toner information text the status poll stores for a printer, as the status window's toner
// table shows it. The first byte says whether the printer's model reports toner.
#include "FuzzApplication.h"
#include "Status.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstddef>
#include <cstdint>

namespace {
// Made once, reachable until exit.
Status* window = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(true);
    window = new Status;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool supportToner = (data[0] & 1) != 0;
    window->showTonerInfo(
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)), supportToner);
    // The table's widgets of the previous input go now, not at an event loop that never runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
