// config.ini beside the program read by every reader of the tool's settings, and the same bytes as
// SaveConfig.ini in the temporary folder. Each input gets a folder of its own: Qt keeps the INI
// files it read, and a file of the same path, size and time would be taken from there.
#include "FuzzApplication.h"
#include "FuzzProgramFolder.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    fuzzProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned long long inputs = 0;
    QDir folder(fuzzProgramFolder().filePath(QString::number(++inputs)));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::abort();
    }
    writeFuzzFile(folder.filePath(QStringLiteral("config.ini")), data, size);
    writeFuzzFile(folder.filePath(QStringLiteral("SaveConfig.ini")), data, size);
    setToolProgramDir(folder.path());
    qputenv("TMPDIR", QFile::encodeName(folder.path()));

    int width = 0;
    int height = 0;
    readWindowSize(width, height);
    (void)readUsbTimeout();
    (void)readOpensslProgram();
    (void)readKeyFile();
    (void)readPartitionInfoFile();
    if (readFileFilter().size() != 3) {
        std::abort();
    }
    (void)usbPidVidPairs();
    (void)readMessageBoxes();
    (void)readTableSettings();
    (void)readDebugSettings();
    for (const char* group : {"FIRMWARE", "IMAGE", "MODEL", "CONFIGFILE", "TAB_NAME"}) {
        (void)readGroupValues(QLatin1String(group));
    }
    (void)readMainPort();
    (void)readSavedPackagePath();

    folder.removeRecursively();
    return 0;
}
