#include "PackageMembers.h"

#include "FolderWalk.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <zlib.h>

namespace {

const char* const kTarProgram = "tar";
// A listing line longer than this holds a name that fits no path anyway.
constexpr int kMaxLineLength = 8 * PATH_MAX;
constexpr int kBlock = 512;
constexpr int kChunk = 1 << 20;
// The magic and version of a ustar header.
constexpr char kUstarMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
// tar and Python's tarfile fill an archive up to a record of 20 blocks.
constexpr qint64 kRecord = 20 * kBlock;

qint64 fileSizeLimit(const PackageLimits& limits) {
    return std::max<qint64>(limits.maxUnpackedBytes, 0);
}

// The largest plain tar the limits allow: every member a header and less than a block of padding
// beside its data, then the end of the archive filled up to a record.
qint64 plainTarLimit(const PackageLimits& limits) {
    const qint64 entries = std::max<qint64>(limits.maxEntries, 0);
    return fileSizeLimit(limits) + (entries + 1) * 2 * kBlock + kRecord;
}

// A numeric ustar field in the one form tar --format=ustar and Python's tarfile write: octal digits
// filling all of it but its last byte, which is zero. -1 for anything else (blanks, signs, a space
// for the zero, base-256), which some readers take and others stop at.
qint64 octalField(const char* field, int length) {
    qint64 value = 0;
    for (int i = 0; i < length - 1; ++i) {
        if (field[i] < '0' || field[i] > '7') {
            return -1;
        }
        value = value * 8 + (field[i] - '0');
    }
    return field[length - 1] == '\0' ? value : -1;
}

bool isZeroBlock(const char* block, qint64 size = kBlock) {
    return std::all_of(block, block + size, [](char c) { return c == 0; });
}

// Where the numeric fields and the text fields of a ustar header lie.
struct HeaderField {
    int at;
    int length;
    const char* name;
};
constexpr HeaderField kChecksumField{148, 8, "checksum"};
constexpr HeaderField kSizeField{124, 12, "size"};
constexpr HeaderField kNumericFields[] = {
    {100, 8, "mode"}, {108, 8, "uid"}, {116, 8, "gid"}, kSizeField, {136, 12, "mtime"},
};
// Written as numbers for devices only; tarfile leaves them zero bytes for files and folders.
constexpr HeaderField kDeviceFields[] = {{329, 8, "devmajor"}, {337, 8, "devminor"}};
constexpr HeaderField kTextFields[] = {
    {0, 100, "name"},
    {265, 32, "uname"},
    {297, 32, "gname"},
    {345, 155, "prefix"},
};
// A regular file or folder links to nothing: the whole field is zero bytes.
constexpr HeaderField kLinkName{157, 100, "linkname"};
// After the prefix, up to the end of the block.
constexpr HeaderField kPadding{500, 12, "padding"};

// The checksum as tar and tarfile write it: six digits, a zero byte and a blank. -1 in another form.
qint64 checksumField(const char* header) {
    const char* field = header + kChecksumField.at;
    return field[kChecksumField.length - 1] == ' ' ? octalField(field, kChecksumField.length - 1) : -1;
}

// The sum of the header's unsigned bytes, the checksum field counted as blanks.
qint64 headerSum(const char* header) {
    qint64 sum = 0;
    for (int i = 0; i < kBlock; ++i) {
        const bool inField = i >= kChecksumField.at && i < kChecksumField.at + kChecksumField.length;
        sum += inField ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return sum;
}

// Text up to the first zero byte and nothing but zero bytes after it: readers that stop at the zero
// and readers that take the whole field then see the same text.
bool isTextField(const char* field, int length) {
    const int text = int(qstrnlen(field, uint(length)));
    return isZeroBlock(field + text, length - text);
}

// The first field of the header that is not in the form tar and tarfile write, nullptr for none.
const char* fieldOutOfForm(const char* header) {
    for (const HeaderField& field : kNumericFields) {
        if (octalField(header + field.at, field.length) < 0) {
            return field.name;
        }
    }
    for (const HeaderField& field : kDeviceFields) {
        if (octalField(header + field.at, field.length) < 0 &&
            !isZeroBlock(header + field.at, field.length)) {
            return field.name;
        }
    }
    for (const HeaderField& field : kTextFields) {
        if (!isTextField(header + field.at, field.length)) {
            return field.name;
        }
    }
    if (!isZeroBlock(header + kLinkName.at, kLinkName.length)) {
        return kLinkName.name;
    }
    if (!isZeroBlock(header + kPadding.at, kPadding.length)) {
        return kPadding.name;
    }
    return nullptr;
}

QByteArray textField(const char* field, int length) {
    return QByteArray(field, int(qstrnlen(field, uint(length))));
}

qint64 paddedSize(qint64 size) {
    return (size + kBlock - 1) / kBlock * kBlock;
}

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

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

    // One line of tar's listing; false, with the reason logged, for a member that is refused.
    bool addListed(const QByteArray& line) {
        char type = 0;
        qint64 size = 0;
        QByteArray name;
        if (!parseMemberLine(line, type, size, name)) {
            return refuseMember("unexpected listing line", line);
        }
        if (type != '-' && type != 'd') {
            return refuseMember("package member is no regular file or folder", line);
        }
        return add(type, size, name);
    }

    // A regular file ('-') or folder ('d') as stored; false, with the reason logged, when refused.
    bool add(char type, qint64 size, const QByteArray& name) {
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

bool UnpackedTally::add(const struct stat& status) {
    const qint64 size = S_ISREG(status.st_mode) ? qint64(status.st_size) : 0;
    const bool within = ++entries_ <= limits_.maxEntries && size <= limits_.maxUnpackedBytes - bytes_;
    bytes_ += size;
    return within;
}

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

MemberListing gunzipPackage(const QString& archive, const QString& plain, const PackageLimits& limits,
                            const StopRequest* stop) {
    QFile in(archive);
    QFile out(plain);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qDebug() << "cannot decompress the package into" << plain;
        return MemberListing::Unreadable;
    }
    z_stream stream{};
    // gzip only: no zlib stream, no raw deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return MemberListing::Unreadable;
    }
    const std::unique_ptr<z_stream, InflateEnd> ending(&stream);
    const qint64 maxPlain = plainTarLimit(limits);
    QByteArray input(kChunk, Qt::Uninitialized);
    QByteArray output(kChunk, Qt::Uninitialized);
    qint64 written = 0;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        if (stopRequested(stop)) {
            return MemberListing::Stopped;
        }
        if (stream.avail_in == 0) {
            const qint64 got = in.read(input.data(), kChunk);
            if (got <= 0) {
                qDebug() << "package is damaged: its gzip stream ends too early";
                return MemberListing::Unreadable;
            }
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = uInt(got);
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = kChunk;
        // Z_STREAM_END only once the member's CRC and length have been checked.
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            qDebug() << "package is damaged:" << (stream.msg != nullptr ? stream.msg : "no gzip data");
            return MemberListing::Unreadable;
        }
        const qint64 produced = kChunk - stream.avail_out;
        if (produced > maxPlain - written) {
            qDebug() << "package unpacks to more than the limits allow";
            return MemberListing::Refused;
        }
        if (out.write(output.constData(), produced) != produced) {
            qDebug() << "cannot write the decompressed package";
            return MemberListing::Unreadable;
        }
        written += produced;
    }
    // gzip -d goes on with a further member, even one of its old format, that zlib never reads.
    if (stream.avail_in != 0 || in.read(input.data(), 1) != 0) {
        qDebug() << "package has data after its gzip member";
        return MemberListing::Refused;
    }
    if (!out.flush()) {
        return MemberListing::Unreadable;
    }
    return MemberListing::Accepted;
}

MemberListing scanArchiveHeaders(const QString& plainTar, const QString& folder, const PackageLimits& limits,
                                 const StopRequest* stop) {
    QFile file(plainTar);
    if (!file.open(QIODevice::ReadOnly)) {
        return MemberListing::Unreadable;
    }
    const qint64 total = file.size();
    if (total % kBlock != 0) {
        qDebug() << "package's tar ends inside a block";
        return MemberListing::Unreadable;
    }
    const auto refused = [](const char* why, const QByteArray& what = QByteArray()) {
        refuseMember(why, what);
        return MemberListing::Refused;
    };
    MemberTally tally(folder, limits);
    char header[kBlock];
    for (;;) {
        if (stopRequested(stop)) {
            return MemberListing::Stopped;
        }
        if (file.read(header, kBlock) != kBlock) {
            qDebug() << "package's tar has no end";
            return MemberListing::Unreadable;
        }
        if (isZeroBlock(header)) {
            break;
        }
        const qint64 checksum = checksumField(header);
        if (checksum < 0) {
            return refused("package member header has its checksum in another form than ustar's");
        }
        if (checksum != headerSum(header)) {
            qDebug() << "package has a damaged tar header";
            return MemberListing::Unreadable;
        }
        // GNU and old tar headers keep other things where ustar keeps its name prefix.
        if (memcmp(header + 257, kUstarMagic, sizeof kUstarMagic) != 0) {
            return refused("package member header is no ustar header");
        }
        const char type = header[156];
        if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
            // A reader that ignores them would see another member than one that heeds them.
            return refused("package has a pax or GNU extension record", QByteArray(1, type));
        }
        if (type != '0' && type != '5') {
            return refused("package member is no regular file or folder", QByteArray(1, type));
        }
        // Readers differ on a field of another form: one ignores it, one stops, one ends the
        // archive there and reads what follows as another.
        if (const char* field = fieldOutOfForm(header)) {
            return refused("package member header field not in the ustar form:", field);
        }
        const qint64 size = octalField(header + kSizeField.at, kSizeField.length);
        // As tar and tarfile build it.
        const QByteArray prefix = textField(header + 345, 155);
        const QByteArray leaf = textField(header, 100);
        const QByteArray name = prefix.isEmpty() ? leaf : prefix + '/' + leaf;
        // Readers take a regular member whose name ends in "/" for a folder, and then read no data.
        if (type == '0' && (leaf.isEmpty() || name.endsWith('/'))) {
            return refused("package file named like a folder", name);
        }
        if (type == '5' && size != 0) {
            return refused("package folder with data", name);
        }
        if (!tally.add(type == '5' ? 'd' : '-', size, name)) {
            return MemberListing::Refused;
        }
        const qint64 next = file.pos() + paddedSize(size);
        if (next > total || !file.seek(next)) {
            qDebug() << "package's tar ends inside a member";
            return MemberListing::Unreadable;
        }
    }
    // Only zeros after the first zero block, and the end's second one among them: readers differ on
    // whether a lone zero block ends the archive, and none should find a member behind the end.
    const qint64 endAt = file.pos();
    QByteArray rest(kChunk, Qt::Uninitialized);
    for (qint64 got; (got = file.read(rest.data(), kChunk)) != 0;) {
        if (got < 0 || stopRequested(stop)) {
            return stopRequested(stop) ? MemberListing::Stopped : MemberListing::Unreadable;
        }
        if (!isZeroBlock(rest.constData(), got)) {
            return refused("package has data after the end of its tar");
        }
    }
    if (total - endAt < kBlock) {
        return refused("package's tar ends with a lone zero block");
    }
    return MemberListing::Accepted;
}

MemberListing checkPackageMembers(const QString& archive, const QString& folder, const PackageLimits& limits,
                                  const StopRequest* stop) {
    const MemberListing scanned = scanArchiveHeaders(archive, folder, limits, stop);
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
               QStringLiteral("--quoting-style=c"), QStringLiteral("-tvf"), archive},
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
            refused = !tally.addListed(pending.mid(start, end - start));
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
               QStringLiteral("--no-same-permissions"), QStringLiteral("-xf"), archive, QStringLiteral("-C"),
               folder},
              QIODevice::ReadOnly);
    bool largest = false;
    const auto withinLimits = [&] {
        UnpackedTally tally(limits);
        bool within = true;
        walkFolder(folder, FolderWalkMode::Inspect, [&](const FolderEntry& entry) {
            const qint64 size = S_ISREG(entry.status.st_mode) ? qint64(entry.status.st_size) : 0;
            largest = largest || (size > 0 && size >= fileSizeLimit(limits));
            within = tally.add(entry.status);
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
