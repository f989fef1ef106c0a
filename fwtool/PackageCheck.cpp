/*
 * Turns a chosen package file into a checked private copy and the versions its info file states.
 * verifyPackage leads: it copies the file into a private folder, has extractPackage unpack that
 * copy under the configured limits, pairs payloads with signatures, runs openssl on the pairs and
 * then reads the info file. Steps report by number, 0 for success, with UnpackFailure beside it as
 * the reason. The unpacked members are gone before success is reported, while the copy can live on
 * in a CheckedPackage.
 */
#include "PackageCheck.h"

#include "ChildProcess.h"
#include "FolderWalk.h"
#include "ToolConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also sets how often copyFile looks at the stop request: once per mebibyte.
constexpr qint64 kCopyChunk = 1 << 20;
// The info file is not signed: it is read only up to these bounds.
constexpr qint64 kMaxInfoFile = 1 << 20;
constexpr int kMaxInfoLine = 64 * 1024;

bool isPayloadName(const QString& name) {
    return name.endsWith(QLatin1String(".cry"), Qt::CaseInsensitive);
}

bool isSignatureName(const QString& name) {
    return name.endsWith(QLatin1String(".sign"), Qt::CaseInsensitive);
}

// Cuts at the last dot, so "a.b.cry" gives "a.b".
QString stem(const QString& name) {
    return name.left(name.lastIndexOf(QLatin1Char('.')));
}

// Copies from the source's current position into a file that must not exist yet. After false a
// partial target may remain; it goes with the private folder around it.
bool copyFile(QFile& source, const QString& target, const StopRequest* stop) {
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    QByteArray chunk;
    while (!(chunk = source.read(kCopyChunk)).isEmpty()) {
        if (stopRequested(stop) || out.write(chunk) != chunk.size()) {
            return false;
        }
    }
    // An empty read means the end or an error, so the error state decides. The flush brings out
    // buffered bytes whose write can still fail.
    if (source.error() != QFileDevice::NoError || !out.flush()) {
        return false;
    }
    out.close();
    return QFile::setPermissions(target, QFileDevice::ReadOwner);
}

// Opens the chosen package for reading: only a regular file, never a device, a FIFO or a folder
// (O_NONBLOCK so that opening a FIFO does not wait for a writer).
bool openPackageFile(const QString& path, QFile& file) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Judges the opened file rather than the name; a link at the path has been followed by now.
    struct stat status {};
    // Once file.open succeeds the QFile owns the descriptor and closes it; until then closing it
    // is up to this function.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Owner access on everything tar unpacked, refusing anything but regular files and folders, and the
// limits checked once more on what is really there.
bool settleUnpacked(const QString& folder, const PackageLimits& limits, const StopRequest* stop) {
    // One tally serves the whole walk, and the first entry it refuses ends the walk.
    UnpackedTally tally(limits);
    // The walk calls this before it changes an entry's mode, so a refused entry keeps the mode it
    // had.
    return walkFolder(folder, FolderWalkMode::Settle, [&](const FolderEntry& entry) {
        if (stopRequested(stop)) {
            return false;
        }
        if (!S_ISDIR(entry.status.st_mode) && !S_ISREG(entry.status.st_mode)) {
            qDebug() << "package member is no regular file or folder:" << entry.name;
            return false;
        }
        if (!tally.add(entry.status)) {
            qDebug() << "unpacked package over a limit at" << entry.name;
            return false;
        }
        return true;
    });
}

UnpackFailure failedWith(UnpackFailure failure, UnpackFailure* why) {
    if (why != nullptr) {
        *why = failure;
    }
    return failure;
}

} // namespace

// mkdtemp replaces the X's in pattern and makes the folder with mode 0700. When it fails, path_ is
// left unset.
PrivateFolder::PrivateFolder(const QString& prefix) {
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = QFile::decodeName(pattern);
    }
}

PrivateFolder::~PrivateFolder() {
    if (isValid()) {
        removeTree(path_);
    }
}

// Taking over the folder keeps the copy on disk after verifyPackage returns.
CheckedPackage::CheckedPackage(std::unique_ptr<PrivateFolder> folder, QString originalPath, QString copyPath)
    : folder_(std::move(folder)), originalPath_(std::move(originalPath)), copyPath_(std::move(copyPath)) {}

// Gives 0, or 8 with the reason in why. The order matters: the members are checked on the plain
// tar before unpackMembers runs, and settleUnpacked then judges what really landed in the folder.
int extractPackage(const QString& path, const QString& folder, UnpackFailure* why, const StopRequest* stop) {
    if (path.isEmpty() || folder.isEmpty()) {
        failedWith(UnpackFailure::Failed, why);
        return 8;
    }
    qDebug() << "Extrating " + path + " to " + folder + " ...";
    if (!path.endsWith(QLatin1String(".tar.gz"))) {
        qDebug() << "Extract error:unknown file format,mast be '.tar.gz'";
    }
    const PackageLimits limits = readPackageLimits();
    // Refused stays Refused; every other value passed here becomes Failed.
    const auto failed = [why](MemberListing listing) {
        failedWith(listing == MemberListing::Refused ? UnpackFailure::Refused : UnpackFailure::Failed, why);
        return 8;
    };
    // The plain tar goes beside the unpack folder, never into it, and with its own folder on every
    // way out.
    PrivateFolder plainFolder(QStringLiteral("printtoolplain"));
    if (!plainFolder.isValid()) {
        failedWith(UnpackFailure::Failed, why);
        return 8;
    }
    const QString plain = plainFolder.path() + QStringLiteral("/package.tar");
    qDebug() << "start to ungzip " + path + " ...";
    MemberListing result = gunzipPackage(path, plain, limits, stop);
    if (result == MemberListing::Accepted) {
        result = checkPackageMembers(plain, folder, limits, stop);
    }
    if (result == MemberListing::Accepted) {
        result = unpackMembers(plain, folder, limits, stop);
    }
    if (result != MemberListing::Accepted) {
        return failed(result);
    }
    // A stop during the walk also lands here as Refused; verifyPackage clears that reason again
    // through ended.
    if (!settleUnpacked(folder, limits, stop)) {
        failedWith(UnpackFailure::Refused, why);
        return 8;
    }
    return 0;
}

// False means that the path is no folder itself, a link included. An unpaired or nested file gives
// true with both lists untouched, so a caller has to look at the lists.
bool listSignedPayloads(const QString& folder, QStringList& signatures, QStringList& payloads) {
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    // Hidden files too: a hidden payload is uploaded like any other. One below the top level would
    // reach the printer unchecked.
    QStringList names;
    bool nested = false;
    const bool read = walkFolder(folder, FolderWalkMode::Inspect, [&](const FolderEntry& entry) {
        const QString name = QFile::decodeName(entry.name);
        // Folders and files with other endings need no partner; returning true passes over them
        // and keeps the walk going.
        if (!S_ISREG(entry.status.st_mode) || (!isPayloadName(name) && !isSignatureName(name))) {
            return true;
        }
        if (entry.depth > 0) {
            nested = true;
            return false;
        }
        names.append(name);
        return true;
    });
    // The pairing below relies on this order: b.sign, a.cry, b.cry, a.sign become a.cry, a.sign,
    // b.cry, b.sign. Names that differ only in case fall back to the exact comparison, which makes
    // the order definite.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    // Collected apart from the outputs, so that a mismatch at a later pair leaves nothing half
    // added.
    QStringList foundSignatures;
    QStringList foundPayloads;
    const QString prefix = QFileInfo(folder).absoluteFilePath() + QLatin1Char('/');
    bool complete = read && !nested && names.size() % 2 == 0;
    for (int i = 0; complete && i + 1 < names.size(); i += 2) {
        const QString& payload = names.at(i);
        const QString& signature = names.at(i + 1);
        // The endings match in any case but the stems must match exactly: A.CRY pairs with A.sign,
        // while A.cry and a.sign do not.
        complete = isPayloadName(payload) && isSignatureName(signature) && stem(payload) == stem(signature);
        foundPayloads.append(prefix + payload);
        foundSignatures.append(prefix + signature);
    }
    if (complete) {
        signatures.append(foundSignatures);
        payloads.append(foundPayloads);
    } else {
        qDebug() << "package holds a payload or a signature without its partner, or cannot be read";
    }
    return true;
}

// openssl exits with 0 when the signature fits the payload's SHA-256 digest under the key file.
// Any end other than a normal exit gives -1, so callers need to test for 0 alone.
int verifySignature(const QString& signature, const QString& payload, const StopRequest* stop) {
    ChildProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.start(readOpensslProgram(),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                   readKeyFile(), QStringLiteral("-signature"), signature, payload},
                  QIODevice::ReadOnly);
    return waitForChild(openssl, stop) == ChildEnd::Exited ? openssl.exitCode() : -1;
}

// A file that cannot be opened gives true and no values; false is kept for a file over one of the
// bounds.
bool ParseInfoFile::parse(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return true;
    }
    // Never more than the bound is read, whatever the file claims to be.
    QByteArray text = file.read(kMaxInfoFile + 1);
    // The one extra byte asked for tells a file at the bound from a longer one: 1048576 bytes
    // pass, 1048577 do not.
    if (text.size() > kMaxInfoFile) {
        qDebug() << "info file over" << kMaxInfoFile << "bytes";
        return false;
    }
    // Measures the raw lines before QTextStream builds strings from them. A last line without a
    // newline is counted up to the end of the text.
    for (int start = 0; start < text.size();) {
        const int end = text.indexOf('\n', start);
        if ((end < 0 ? text.size() : end) - start > kMaxInfoLine) {
            qDebug() << "info file line over" << kMaxInfoLine << "bytes";
            return false;
        }
        start = end < 0 ? text.size() : end + 1;
    }
    QTextStream in(&text, QIODevice::ReadOnly);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QStringList sides = line.split(QLatin1Char('='));
        if (sides.size() != 2) {
            continue;
        }
        // A line A1__name="core" stores core under section A1 and key name. A second "=" or "__"
        // in the line makes it skipped, and a repeated key keeps its last value.
        const QStringList names = sides.at(0).split(QStringLiteral("__"));
        if (names.size() != 2) {
            continue;
        }
        QString value = sides.at(1);
        value.remove(QLatin1Char('"'));
        sections_[names.at(0)][names.at(1)] = value;
    }
    return true;
}

// A missing section or key gives an empty string, just like an empty value; mapPackageInfo ends
// its partition loop on that.
QString ParseInfoFile::value(const QString& section, const QString& key) const {
    return sections_.value(section).value(key);
}

void ParseInfoFile::dump() const {
    for (auto section = sections_.cbegin(); section != sections_.cend(); ++section) {
        qDebug().noquote() << section.key();
        for (auto entry = section->cbegin(); entry != section->cend(); ++entry) {
            qDebug().noquote() << "    " + entry.key() + " = " + entry.value();
        }
    }
}

// Gives 2 when the info file breaks a bound or counts partitions it does not hold, and 1 when the
// FIRMWARE or IMAGE group has fewer than five entries. By then info may be partly filled, so pass
// one that can be thrown away.
int mapPackageInfo(const QString& infoPath, DeviceVersionInfo& info) {
    const QStringList f = readGroupValues(QStringLiteral("FIRMWARE"));
    ParseInfoFile parsed;
    if (!parsed.parse(infoPath)) {
        return 2;
    }
    if (f.size() < 5) {
        return 1;
    }
    // The count is believed only as far as the file holds the partitions it counts: the loop ends
    // at the first one missing, whatever the count says.
    bool complete = true;
    // The keys are, in order, the section, then the names of its count, detail, version and name
    // entries. With section S and count 2 it reads S1 and S2; if S2 has no name, S1 is kept and
    // the result becomes 2.
    const auto addPartitions = [&](const QStringList& keys) {
        // Text that is no number gives 0, hence no partitions.
        const qint64 count = parsed.value(keys.at(0), keys.at(1)).toLongLong();
        for (qint64 k = 1; k <= count; ++k) {
            const QString section = keys.at(0) + QString::number(k);
            FirmwarePartition partition;
            partition.name = parsed.value(section, keys.at(4));
            if (partition.name.isEmpty()) {
                qDebug() << "info file counts" << count << "partitions in" << keys.at(0) << "and holds"
                         << k - 1;
                complete = false;
                return;
            }
            partition.detail = parsed.value(section, keys.at(2));
            partition.version = parsed.value(section, keys.at(3));
            // Both groups fill the same map, so an IMAGE partition replaces a FIRMWARE one of the
            // same name.
            info.firmware.insert(partition.name, partition);
        }
    };
    // Read from the section without a number, under the key that the numbered sections use for
    // their version.
    info.oneRom = parsed.value(f.at(0), f.at(3));
    addPartitions(f);
    const QStringList i = readGroupValues(QStringLiteral("IMAGE"));
    if (i.size() < 5) {
        return 1;
    }
    addPartitions(i);
    const QStringList m = readGroupValues(QStringLiteral("MODEL"));
    if (m.size() == 2 || m.size() == 3) {
        info.model = parsed.value(m.at(0), m.at(1));
    }
    if (m.size() == 3) {
        info.platform = parsed.value(m.at(0), m.at(2));
    }
    const QStringList c = readGroupValues(QStringLiteral("CONFIGFILE"));
    if (c.size() >= 2) {
        info.configFile = parsed.value(c.at(0), c.at(1));
    }
    return complete ? 0 : 2;
}

bool removeDirectory(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    return removeTree(path);
}

// Gives 1 when the file cannot be opened as a regular one, 8 for a failed copy, unpacking or info
// file, 12 without a key file, and 9 for missing payloads or a signature that does not verify.
// info and checked are written on success alone.
int verifyPackage(const QString& path, DeviceVersionInfo& info,
                  std::shared_ptr<const CheckedPackage>* checked, UnpackFailure* why,
                  const StopRequest* stop) {
    failedWith(UnpackFailure::None, why);
    if (path.isEmpty()) {
        return 1;
    }
    QFile source;
    if (!openPackageFile(path, source)) {
        return 1;
    }
    // A stop shows first as the failure of whatever step it ended.
    const auto ended = [stop, why](int code) {
        // A stop outranks the step's own code, and its reason is cleared since the package is not
        // to blame.
        if (!stopRequested(stop)) {
            return code;
        }
        failedWith(UnpackFailure::None, why);
        return kPackageCheckStopped;
    };
    // Everything happens in a folder of this check's own: the copy that is checked and uploaded,
    // and the unpacked members beside it. It goes with everything in it on every way out.
    auto folder = std::make_unique<PrivateFolder>();
    if (!folder->isValid()) {
        qDebug() << "cannot make a private folder in" << QDir::tempPath();
        failedWith(UnpackFailure::Failed, why);
        return 8;
    }
    const QString copyFolder = folder->path() + QStringLiteral("/package");
    const QString unpackFolder = folder->path() + QStringLiteral("/unpacked");
    // Keeps the package's file name; the subfolder prevents a clash with the unpack folder,
    // whatever that name is.
    const QString copy = copyFolder + QLatin1Char('/') + QFileInfo(path).fileName();
    // Copies from the file opened above, and the later steps read the copy, so changes to the
    // original no longer matter.
    if (!QDir().mkdir(copyFolder) || !QDir().mkdir(unpackFolder) || !copyFile(source, copy, stop)) {
        qDebug() << "cannot copy the package" << path;
        failedWith(UnpackFailure::Failed, why);
        return ended(8);
    }
    source.close();
    if (extractPackage(copy, unpackFolder, why, stop) != 0) {
        return ended(8);
    }
    // Tested by itself because openssl would fail without the key too, and that would look like a
    // bad signature.
    if (!QFileInfo(readKeyFile()).isFile()) {
        return 12;
    }
    QStringList signatures;
    QStringList payloads;
    listSignedPayloads(unpackFolder, signatures, payloads);
    const QString infoPath = unpackFolder + QLatin1Char('/') + readPartitionInfoFile();
    // Also covers a listing that failed or found a file without its partner, as both leave the
    // list empty.
    if (payloads.isEmpty()) {
        return 9;
    }
    for (int n = 0; n < payloads.size(); ++n) {
        // Index n fits both lists because listSignedPayloads appends them pair by pair.
        if (verifySignature(signatures.at(n), payloads.at(n), stop) != 0) {
            return ended(9);
        }
    }
    DeviceVersionInfo read;
    // The info file lies in the unpack folder, so it has to be read before the removal.
    if (mapPackageInfo(infoPath, read) == 2 || !removeDirectory(unpackFolder)) {
        failedWith(UnpackFailure::Refused, why);
        return 8;
    }
    if (stopRequested(stop)) {
        return kPackageCheckStopped;
    }
    // Handed over only now, so a failed or stopped check leaves the caller's info as it was.
    info = read;
    // The folder moves into the result and the copy with it. Without a receiver it is deleted on
    // return.
    if (checked != nullptr) {
        *checked = std::make_shared<const CheckedPackage>(std::move(folder), path, copy);
    }
    return 0;
}
