// A package's tar headers as the check reads them before tar does, and tar's listing lines of them:
// the input is gzip-compressed as it comes, and read line by line as a listing.
#include "FuzzApplication.h"
#include "PackageMembers.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <zlib.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("package.tar.gz"));
    gzFile out = gzopen(QFile::encodeName(archive).constData(), "wb1");
    if (out == nullptr || (size > 0 && gzwrite(out, data, unsigned(size)) != int(size)) ||
        gzclose(out) != Z_OK) {
        std::abort();
    }
    PackageLimits limits;
    limits.maxUnpackedBytes = 1 << 20;
    limits.maxEntries = 100;
    (void)scanArchiveHeaders(archive, limits);

    const QByteArray listing(reinterpret_cast<const char*>(data), int(size));
    for (const QByteArray& line : listing.split('\n')) {
        char type = 0;
        qint64 memberSize = 0;
        QByteArray name;
        if (parseMemberLine(line, type, memberSize, name)) {
            (void)isSafeMemberName(QFile::decodeName(name));
        }
    }
    return 0;
}
