// The printer's device information reply as the printer information page shows it: its toner
// records into the toner table, and the model, MAC, protocol and page count into their rows.
#include "FuzzApplication.h"
#include "PrinterInfoDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {
PrinterInfoDialog* dialog = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(true);
    // One page for every input, reachable until exit.
    dialog = new PrinterInfoDialog;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dialog->setDeviceInfo(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    // The rows' widgets of the previous input go now, not at an event loop that never runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
