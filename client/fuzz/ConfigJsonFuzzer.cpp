// config.json as the client programs read it at start-up: the supported models, the lock port and
// the firmware dialog's folder, each reader on the same file.
#include "FuzzApplication.h"
#include "StartupSettings.h"
#include "SupportedModel.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder->filePath(QStringLiteral("config.json"));
    writeFuzzFile(path, data, size);
    // The programs fill the list once; here every input starts from an empty one.
    clearSupportedModels();
    if (!readModels(path)) {
        std::abort();
    }
    (void)findModelInText(QStringLiteral("OZMIRA TX4460dn"));
    const int port = readPort(path);
    if (port < 0 || port > 65535 ||
        port !=
            excludePortFromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)))) {
        std::abort();
    }
    (void)readUpdatePath(path);
    return 0;
}
