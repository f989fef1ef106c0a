// A printer's device information reply read for its toner records, as the status window of the
// agent and Setwright's information page read it: only cartridges that name a colour come out.
#include "FuzzApplication.h"
#include "TonerRecords.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const QJsonObject info = document.object();
    for (const TonerRecord& toner : readTonerRecords(info)) {
        if (toner.tonerColor.isEmpty()) {
            std::abort();
        }
    }
    (void)jsonWholeNumber(info.value(QLatin1String("pageCount")));
    return 0;
}
