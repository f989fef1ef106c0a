// A package as the check reads it: the input is the plain tar whose headers are scanned, the package
// file that is decompressed, and tar's listing lines, read line by line.
#include "FuzzApplication.h"
#include "PackageMembers.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QString plain = folder.filePath(QStringLiteral("package.tar"));
    QFile file(plain);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size()) {
        std::abort();
    }
    file.close();
    PackageLimits limits;
    limits.maxUnpackedBytes = 1 << 20;
    limits.maxEntries = 100;
    (void)scanArchiveHeaders(plain, folder.filePath(QStringLiteral("unpacked")), limits);

    const QString decompressed = folder.filePath(QStringLiteral("decompressed.tar"));
    QFile::remove(decompressed);
    (void)gunzipPackage(plain, decompressed, limits);

    for (const QByteArray& line : input.split('\n')) {
        char type = 0;
        qint64 memberSize = 0;
        QByteArray name;
        if (parseMemberLine(line, type, memberSize, name)) {
            (void)isSafeMemberName(QFile::decodeName(name));
        }
    }
    return 0;
}
