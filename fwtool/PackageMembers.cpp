#include "PackageMembers.h"

#include "FolderWalk.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const char* const kTarProgram = "tar";
// A listing line longer than this holds a name that fits no path anyway.
constexpr int kMaxLineLength = 8 * PATH_MAX;
constexpr int kBlock = 512;
// Extended headers and long names of a real package take a few hundred bytes; tar reads each one
// whole into memory, and a comment of a gigabyte costs it seconds.
constexpr qint64 kMaxExtendedHeader = 64 * 1024;
constexpr int kSkipChunk = 64 * 1024;

qint64 fileSizeLimit(const PackageLimits& limits) {
    return std::max<qint64>(limits.maxUnpackedBytes, 0);
}

// A numeric header field as tar reads it: octal between optional leading blanks and trailing
// blanks or zeros, or base-256 with the top bit set. -1 for anything else, a negative number too.
qint64 headerNumber(const char* field, int length) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const auto* bytes = reinterpret_cast<const unsigned char*>(field);
    if ((bytes[0] & 0x80) != 0) {
        if ((bytes[0] & 0x40) != 0) {
            return -1;
        }
        qint64 value = bytes[0] & 0x3f;
        for (int i = 1; i < length; ++i) {
            if (value > (kMax >> 8)) {
                return -1;
            }
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    int i = 0;
    while (i < length && field[i] == ' ') {
        ++i;
    }
    qint64 value = 0;
    int digits = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        if (value > (kMax >> 3)) {
            return -1;
        }
        value = value * 8 + (field[i] - '0');
    }
    for (; i < length; ++i) {
        if (field[i] != ' ' && field[i] != '\0') {
            return -1;
        }
    }
    return digits > 0 ? value : -1;
}

// Whether the header's checksum is right, summed with unsigned or (as old tars did) signed bytes.
bool checksumMatches(const char* header) {
    constexpr int kChecksumAt = 148;
    constexpr int kChecksumLength = 8;
    qint64 unsignedSum = 0;
    qint64 signedSum = 0;
    for (int i = 0; i < kBlock; ++i) {
        const bool inField = i >= kChecksumAt && i < kChecksumAt + kChecksumLength;
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(header[i]);
        signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
    }
    const qint64 stored = headerNumber(header + kChecksumAt, kChecksumLength);
    return stored >= 0 && (stored == unsignedSum || stored == signedSum);
}

struct GzClose {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzClose>;

// The archive's decompressed stream, as tar reads it, block by block.
class ArchiveStream {
public:
    explicit ArchiveStream(const QString& archive) {
        const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        file_.reset(gzdopen(fd, "rb"));
        if (!file_) {
            ::close(fd);
            return;
        }
        // tar -z would take nothing but gzip data.
        if (gzdirect(file_.get()) != 0) {
            file_.reset();
        }
    }

    bool isOpen() const { return file_ != nullptr; }
    // Exactly size bytes; false at the end of the stream or on a damaged one.
    bool read(char* data, qint64 size) {
        while (size > 0) {
            const int chunk = int(std::min<qint64>(size, kSkipChunk));
            const int got = gzread(file_.get(), data, unsigned(chunk));
            if (got <= 0) {
                return false;
            }
            data += got;
            size -= got;
        }
        return true;
    }
    // A header block; false at the end of the stream as well as on a damaged one (atEnd tells).
    bool readBlock(char* block) {
        const int got = gzread(file_.get(), block, kBlock);
        atEnd_ = got == 0 && gzeof(file_.get()) != 0;
        return got == kBlock;
    }
    bool atEnd() const { return atEnd_; }
    // Passes over exactly size bytes.
    bool skip(qint64 size, const StopRequest* stop) {
        QByteArray scratch(kSkipChunk, Qt::Uninitialized);
        for (qint64 left = size; left > 0;) {
            if (stopRequested(stop)) {
                return false;
            }
            const qint64 chunk = std::min<qint64>(left, kSkipChunk);
            if (!read(scratch.data(), chunk)) {
                return false;
            }
            left -= chunk;
        }
        return true;
    }
    static qint64 paddedSize(qint64 size) { return (size + kBlock - 1) / kBlock * kBlock; }

private:
    GzFile file_;
    bool atEnd_ = false;
};

// The records of a pax extended header, "<length> <key>=<value>\n" each; false when malformed.
bool forEachPaxRecord(const QByteArray& data,
                      const std::function<bool(const QByteArray&, const QByteArray&)>& take) {
    for (int at = 0; at < data.size();) {
        const int blank = data.indexOf(' ', at);
        if (blank <= at || blank - at > 9) {
            return false;
        }
        bool ok = false;
        const int length = data.mid(at, blank - at).toInt(&ok);
        if (!ok || length <= blank - at + 1 || length > data.size() - at ||
            data.at(at + length - 1) != '\n') {
            return false;
        }
        const QByteArray record = data.mid(blank + 1, at + length - 1 - (blank + 1));
        const int equals = record.indexOf('=');
        if (equals <= 0 || !take(record.left(equals), record.mid(equals + 1))) {
            return false;
        }
        at += length;
    }
    return true;
}

// The text between the double quotes at line[at] in C quoting, with the end quote's position.
bool unquote(const QByteArray& line, int at, QByteArray& text, int& end) {
    if (at >= line.size() || line.at(at) != '"') {
        return false;
    }
    text.clear();
    for (int i = at + 1; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"') {
            end = i;
            return true;
        }
        if (c != '\\') {
            text.append(c);
            continue;
        }
        if (++i >= line.size()) {
            return false;
        }
        const char e = line.at(i);
        static const QByteArray kEscapes("abfnrtv\\\"?");
        static const QByteArray kBytes("\a\b\f\n\r\t\v\\\"?");
        const int simple = kEscapes.indexOf(e);
        if (simple >= 0) {
            text.append(kBytes.at(simple));
        } else if (e >= '0' && e <= '7') {
            int value = 0;
            int digits = 0;
            for (; digits < 3 && i < line.size() && line.at(i) >= '0' && line.at(i) <= '7'; ++digits, ++i) {
                value = value * 8 + (line.at(i) - '0');
            }
            --i;
            if (digits != 3 || value > 0xff) {
                return false;
            }
            text.append(static_cast<char>(value));
        } else {
            return false;
        }
    }
    return false;
}

bool refuseMember(const char* why, const QByteArray& what) {
    constexpr int kShown = 160;
    qDebug() << why << (what.size() > kShown ? what.left(kShown) + "..." : what);
    return false;
}

// The member list as it is read: every entry it would make and what it would write.
class MemberTally {
public:
    MemberTally(const QString& folder, const PackageLimits& limits)
        : folderLength_(QFile::encodeName(folder).size()), limits_(limits) {}

    // False, with the reason logged, for a member that is refused.
    bool add(const QByteArray& line) {
        char type = 0;
        qint64 size = 0;
        QByteArray name;
        if (!parseMemberLine(line, type, size, name)) {
            return refuseMember("unexpected listing line", line);
        }
        if (type != '-' && type != 'd') {
            return refuseMember("package member is no regular file or folder", line);
        }
        // Decoded and encoded again on the way to openssl, such a name would no longer be the file.
        if (QString::fromUtf8(name).toUtf8() != name) {
            return refuseMember("package member name is no UTF-8", name);
        }
        if (!isSafeMemberName(QFile::decodeName(name))) {
            return refuseMember("package member outside the unpack folder", name);
        }
        // The folder, "/", the name and the closing zero: a longer path could not be stat-ed.
        if (folderLength_ + 1 + name.size() + 1 > PATH_MAX) {
            return refuseMember("package member too deep for the unpack folder", name);
        }
        const QList<QByteArray> parts = name.split('/');
        QList<QByteArray> kept;
        for (const QByteArray& part : parts) {
            if (part.size() > NAME_MAX) {
                return refuseMember("package member name too long", name);
            }
            if (!part.isEmpty() && part != ".") {
                kept.append(part);
            }
        }
        if (size < 0 || (type == '-' && size > limits_.maxUnpackedBytes - bytes_)) {
            return refuseMember("package over the unpacked size limit", name);
        }
        if (type == '-') {
            bytes_ += size;
        }
        if (++members_ > limits_.maxEntries) {
            return refuseMember("package over the member limit", name);
        }
        // tar leaves the last of two files of one name, where the printer may take the first: a name
        // is given once, and a file never where a folder is or the reverse. Only a folder may come
        // again.
        const QByteArray path = kept.join('/');
        const auto known = entries_.constFind(path);
        if (type == '-' && (path.isEmpty() || known != entries_.cend())) {
            return refuseMember("package member listed twice or where a folder is", name);
        }
        if (type == 'd' && known != entries_.cend() && known.value()) {
            return refuseMember("package folder where a file is", name);
        }
        // The member and every folder above it; once one is known, so are those above it.
        for (int length = kept.size(); length > 0; --length) {
            const QByteArray above = kept.mid(0, length).join('/');
            const auto found = entries_.constFind(above);
            if (found != entries_.cend()) {
                if (length < kept.size() && found.value()) {
                    return refuseMember("package member below a file", name);
                }
                break;
            }
            entries_.insert(above, type == '-' && length == kept.size());
            if (entries_.size() > limits_.maxEntries) {
                return refuseMember("package over the member limit", name);
            }
        }
        return true;
    }

private:
    const int folderLength_;
    const PackageLimits limits_;
    qint64 bytes_ = 0;
    qint64 members_ = 0;
    // Every path met, true for a file.
    QHash<QByteArray, bool> entries_;
};

} // namespace

bool isSafeMemberName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

bool parseMemberLine(const QByteArray& line, char& type, qint64& size, QByteArray& name) {
    const int quote = line.indexOf('"');
    if (quote <= 0) {
        return false;
    }
    // Type and mode, owner/group, size, then the time stamp.
    const QList<QByteArray> fields = line.left(quote).simplified().split(' ');
    if (fields.size() < 3 || fields.at(0).size() != 10) {
        return false;
    }
    int end = 0;
    if (!unquote(line, quote, name, end)) {
        return false;
    }
    type = fields.at(0).at(0);
    bool ok = false;
    size = fields.at(2).toLongLong(&ok);
    if ((type == '-' || type == 'd') && (!ok || end != line.size() - 1)) {
        return false;
    }
    return true;
}

MemberListing scanArchiveHeaders(const QString& archive, const PackageLimits& limits,
                                 const StopRequest* stop) {
    ArchiveStream stream(archive);
    if (!stream.isOpen()) {
        qDebug() << "package is no gzip file";
        return MemberListing::Unreadable;
    }
    const auto refused = [](const char* why, const QByteArray& what = QByteArray()) {
        refuseMember(why, what);
        return MemberListing::Refused;
    };
    // Each member may come with an extended header and a long name; more headers than that are no
    // package.
    const qint64 maxHeaders = 3 * limits.maxEntries + 3;
    qint64 headers = 0;
    qint64 bytes = 0;
    // What the extended header or long name before a member says of it.
    qint64 nextSize = -1;
    bool nextNamesFolder = false;
    // tar keeps only the last of two in a row, where this scan would mix them: none come twice.
    QByteArray nextHeaders;
    char header[kBlock];
    for (;;) {
        if (stopRequested(stop)) {
            return MemberListing::Stopped;
        }
        if (!stream.readBlock(header)) {
            // An archive that just ends is tar's to judge.
            return stream.atEnd() ? MemberListing::Accepted : MemberListing::Unreadable;
        }
        if (std::all_of(header, header + kBlock, [](char c) { return c == 0; })) {
            // The end of the archive: tar reads no further.
            return MemberListing::Accepted;
        }
        if (!checksumMatches(header)) {
            qDebug() << "package has a damaged tar header";
            return MemberListing::Unreadable;
        }
        if (++headers > maxHeaders) {
            return refused("package over the member limit");
        }
        const char type = header[156];
        qint64 size = headerNumber(header + 124, 12);
        if (size < 0) {
            qDebug() << "package has a damaged tar header";
            return MemberListing::Unreadable;
        }
        switch (type) {
        case 'x':
        case 'g':
        case 'L': {
            if (nextHeaders.contains(type)) {
                return refused("package has two extended headers or long names for one member");
            }
            nextHeaders.append(type);
            if (size > kMaxExtendedHeader) {
                return refused("package has an oversized extended header or long name",
                               QByteArray::number(size));
            }
            QByteArray data(int(size), Qt::Uninitialized);
            if (!stream.read(data.data(), size) ||
                !stream.skip(ArchiveStream::paddedSize(size) - size, stop)) {
                return stopRequested(stop) ? MemberListing::Stopped : MemberListing::Unreadable;
            }
            if (type == 'L') {
                nextNamesFolder = nextNamesFolder || QByteArray(data.constData()).endsWith('/');
                continue;
            }
            bool sparse = false;
            const bool wellFormed =
                forEachPaxRecord(data, [&](const QByteArray& key, const QByteArray& value) {
                    if (key.startsWith("GNU.sparse.")) {
                        sparse = true;
                        return false;
                    }
                    if (key == "size" || key == "path") {
                        // For every member after a global header: no package needs that.
                        if (type == 'g') {
                            return false;
                        }
                        if (key == "path") {
                            nextNamesFolder = nextNamesFolder || value.endsWith('/');
                            return true;
                        }
                        bool ok = false;
                        nextSize = value.toLongLong(&ok);
                        return ok && nextSize >= 0 && value == QByteArray::number(nextSize);
                    }
                    return true;
                });
            if (sparse) {
                return refused("package has a sparse member");
            }
            if (!wellFormed) {
                return refused("package has an extended header of a form tar may read otherwise");
            }
            continue;
        }
        case 'S':
            return refused("package has a sparse member");
        case '0':
        case '\0':
        case '7':
        case '5':
            break;
        default:
            // Links, devices, FIFOs, multi-volume and vendor types: the listing would refuse most of
            // them, and tar may read the data of the others otherwise.
            return refused("package member of an unexpected type", QByteArray(1, type));
        }
        if (nextSize >= 0) {
            size = nextSize;
        }
        // tar takes a regular member whose name ends in "/" for a folder, and then reads no data.
        const bool namesFolder =
            nextNamesFolder || QByteArray(header, int(qstrnlen(header, 100))).endsWith('/');
        nextSize = -1;
        nextNamesFolder = false;
        nextHeaders.clear();
        if (size > 0 && (type == '5' || namesFolder)) {
            return refused("package folder with data");
        }
        if (size > limits.maxUnpackedBytes - bytes) {
            return refused("package over the unpacked size limit");
        }
        bytes += size;
        if (!stream.skip(ArchiveStream::paddedSize(size), stop)) {
            return stopRequested(stop) ? MemberListing::Stopped : MemberListing::Unreadable;
        }
    }
}

MemberListing checkPackageMembers(const QString& archive, const QString& folder, const PackageLimits& limits,
                                  const StopRequest* stop) {
    const MemberListing scanned = scanArchiveHeaders(archive, limits, stop);
    if (scanned != MemberListing::Accepted) {
        return scanned;
    }
    ChildProcess tar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tar.setProcessEnvironment(environment);
    tar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Names as stored (-P), so that absolute and "../" members show; a ":" is never a remote host.
    tar.start(QLatin1String(kTarProgram),
              {QStringLiteral("--force-local"), QStringLiteral("-P"), QStringLiteral("--numeric-owner"),
               QStringLiteral("--quoting-style=c"), QStringLiteral("-tvzf"), archive},
              QIODevice::ReadOnly);
    if (!tar.waitForStarted(-1)) {
        qDebug() << "tar cannot be started";
        return MemberListing::Unreadable;
    }
    MemberTally tally(folder, limits);
    QByteArray pending;
    bool refused = false;
    // Read as it comes: a refused member ends the listing at once, before tar goes through the rest.
    for (bool running = true; running && !refused;) {
        running = tar.state() != QProcess::NotRunning;
        if (running) {
            tar.waitForReadyRead(kChildPollMs);
        }
        if (stopRequested(stop)) {
            endChild(tar);
            return MemberListing::Stopped;
        }
        pending.append(tar.readAllStandardOutput());
        int start = 0;
        for (int end; !refused && (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            refused = !tally.add(pending.mid(start, end - start));
        }
        pending.remove(0, start);
        if (pending.size() > kMaxLineLength || (!running && !pending.isEmpty())) {
            qDebug() << "package member list has an overlong or unfinished line";
            refused = true;
        }
    }
    if (refused) {
        endChild(tar);
        return MemberListing::Refused;
    }
    if (waitForChild(tar, stop) != ChildEnd::Exited || tar.exitCode() != 0) {
        if (stopRequested(stop)) {
            return MemberListing::Stopped;
        }
        qDebug() << "tar returns error code:" << tar.exitCode();
        return MemberListing::Unreadable;
    }
    return MemberListing::Accepted;
}

MemberListing unpackMembers(const QString& archive, const QString& folder, const PackageLimits& limits,
                            const StopRequest* stop) {
    // No file may pass the size limit, and the sum of them is watched while tar writes.
    ChildProcess tar(fileSizeLimit(limits));
    tar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tar.setStandardOutputFile(QProcess::nullDevice());
    tar.start(QLatin1String(kTarProgram),
              {QStringLiteral("--force-local"), QStringLiteral("--no-same-owner"),
               QStringLiteral("--no-same-permissions"), QStringLiteral("-xzf"), archive, QStringLiteral("-C"),
               folder},
              QIODevice::ReadOnly);
    bool largest = false;
    const auto withinLimits = [&] {
        qint64 entries = 0;
        qint64 bytes = 0;
        bool within = true;
        walkFolder(folder, FolderWalkMode::Inspect, [&](const FolderEntry& entry) {
            const qint64 size = S_ISREG(entry.status.st_mode) ? qint64(entry.status.st_size) : 0;
            largest = largest || (size > 0 && size >= fileSizeLimit(limits));
            within = ++entries <= limits.maxEntries && size <= limits.maxUnpackedBytes - bytes;
            bytes += size;
            return within;
        });
        return within;
    };
    const ChildEnd end = waitForChild(tar, stop, withinLimits);
    switch (end) {
    case ChildEnd::Exited:
        // A tar that wrote fast may have ended between two looks.
        if (!withinLimits()) {
            qDebug() << "tar wrote past a limit of the package";
            return MemberListing::Refused;
        }
        if (tar.exitCode() == 0) {
            return MemberListing::Accepted;
        }
        break;
    case ChildEnd::Stopped:
        return MemberListing::Stopped;
    case ChildEnd::Overrun:
        qDebug() << "tar wrote past a limit of the package and was ended";
        return MemberListing::Refused;
    case ChildEnd::Failed:
        // Killed by the file size limit.
        if (!withinLimits() || largest) {
            qDebug() << "tar wrote a file up to the size limit and was ended";
            return MemberListing::Refused;
        }
        break;
    }
    qDebug() << "tar returns error code:" << tar.exitCode();
    return MemberListing::Unreadable;
}
