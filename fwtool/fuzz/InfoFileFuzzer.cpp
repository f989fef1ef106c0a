// The info file of a firmware package, as the package check reads it: its entries, then the
// partitions, model and configuration entry named by the shipped config.ini.
#include "FuzzApplication.h"
#include "FuzzProgramFolder.h"
#include "PackageCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    fuzzProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzProgramFolder().filePath(QStringLiteral("pkginfo"));
    writeFuzzFile(path, data, size);
    ParseInfoFile parsed;
    parsed.parse(path);
    (void)parsed.value(QStringLiteral("FW"), QStringLiteral("COUNT"));
    DeviceVersionInfo info;
    mapPackageInfo(path, info);
    return 0;
}
