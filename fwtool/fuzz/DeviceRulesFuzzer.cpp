// The tool's device identity rules (config.json beside the program) and an identity code derived
// through them, by the series the rules name. The input's first line is the code, the rest the
// file. The program folder holds two package files of one model, one of another.
#include "DeviceConfig.h"
#include "FuzzApplication.h"
#include "FuzzProgramFolder.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    const QDir folder(fuzzProgramFolder().path());
    if (!folder.mkpath(QStringLiteral("packages"))) {
        std::abort();
    }
    for (const char* name : {"TX4460dn-2.9.2.tar.gz", "TW4462dn-2.9.2.tar.gz", "TW4462dn-2.9.3.tar.gz"}) {
        writeFuzzFile(folder.filePath(QStringLiteral("packages/") + QLatin1String(name)),
                      reinterpret_cast<const uint8_t*>(name), std::strlen(name));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t codeLength = end != nullptr ? static_cast<size_t>(end - data) : size;
    const QString code = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(codeLength));
    const size_t fileStart = end != nullptr ? codeLength + 1 : size;
    writeFuzzFile(fuzzProgramFolder().filePath(QStringLiteral("config.json")), data + fileStart,
                  size - fileStart);

    const ReadConfig rules;
    DeviceConfig config;
    if (rules.series() == QLatin1String("TV")) {
        config = TVGetDeviceConfig().getDeviceConfig(code);
    } else {
        config = TXGetDeviceConfig().getDeviceConfig(code);
    }
    switch (config.result) {
    case 0:
    case 27:
    case 28:
    case 32:
    case 33:
    case 34:
        break;
    default:
        std::abort();
    }
    return 0;
}
