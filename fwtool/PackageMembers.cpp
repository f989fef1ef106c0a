#include "PackageMembers.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>

#include <climits>

namespace {

const char* const kTarProgram = "tar";
// A listing line longer than this holds a name that fits no path anyway.
constexpr int kMaxLineLength = 8 * PATH_MAX;
constexpr int kReadWaitMs = 1000;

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
            return refuse("unexpected listing line", line);
        }
        if (type != '-' && type != 'd') {
            return refuse("package member is no regular file or folder", line);
        }
        if (!isSafeMemberName(QFile::decodeName(name))) {
            return refuse("package member outside the unpack folder", name);
        }
        // The folder, "/", the name and the closing zero: a longer path could not be stat-ed.
        if (folderLength_ + 1 + name.size() + 1 > PATH_MAX) {
            return refuse("package member too deep for the unpack folder", name);
        }
        const QList<QByteArray> parts = name.split('/');
        QList<QByteArray> kept;
        for (const QByteArray& part : parts) {
            if (part.size() > NAME_MAX) {
                return refuse("package member name too long", name);
            }
            if (!part.isEmpty() && part != ".") {
                kept.append(part);
            }
        }
        if (size < 0 || (type == '-' && size > limits_.maxUnpackedBytes - bytes_)) {
            return refuse("package over the unpacked size limit", name);
        }
        if (type == '-') {
            bytes_ += size;
        }
        if (++members_ > limits_.maxEntries) {
            return refuse("package over the member limit", name);
        }
        // The member and every folder above it; once one is known, so are those above it.
        for (int length = kept.size(); length > 0; --length) {
            QByteArray path = kept.mid(0, length).join('/');
            if (entries_.contains(path)) {
                break;
            }
            entries_.insert(std::move(path));
            if (entries_.size() > limits_.maxEntries) {
                return refuse("package over the member limit", name);
            }
        }
        return true;
    }

private:
    static bool refuse(const char* why, const QByteArray& what) {
        constexpr int kShown = 160;
        qDebug() << why << (what.size() > kShown ? what.left(kShown) + "..." : what);
        return false;
    }

    const int folderLength_;
    const PackageLimits limits_;
    qint64 bytes_ = 0;
    qint64 members_ = 0;
    QSet<QByteArray> entries_;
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

MemberListing checkPackageMembers(const QString& archive, const QString& folder,
                                  const PackageLimits& limits) {
    QProcess tar;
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
            tar.waitForReadyRead(kReadWaitMs);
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
        tar.kill();
        tar.waitForFinished(-1);
        return MemberListing::Refused;
    }
    tar.waitForFinished(-1);
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        qDebug() << "tar returns error code:" << tar.exitCode();
        return MemberListing::Unreadable;
    }
    return MemberListing::Accepted;
}
