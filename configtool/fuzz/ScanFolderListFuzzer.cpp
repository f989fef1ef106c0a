// The printer's "scanFolder" table text as the scan folder page reads it: the log copy with the
// passwords hidden, the folder list, and each folder written back as the page sends it.
#include "FuzzApplication.h"
#include "pages/ScanFolderConfig.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray table(reinterpret_cast<const char*>(data), static_cast<int>(size));
    (void)scanFolderTableForLog(table);
    ShareFolderConfigList list;
    list.addFromTable(table);
    for (const ScanFolderConfig& folder : list.folders()) {
        (void)scanFolderTableData(folder, QStringLiteral("cover"));
        (void)folder.toConnectionTest();
        list.activate(folder);
    }
    return 0;
}
