/*
 * Reads a small file whole, but only after the opened file has passed checks of its kind, owner
 * and size. The name is opened once, and both status and bytes come from that descriptor, so a
 * file put at the name meanwhile is not the one read. Each refusal returns false with bytes left
 * empty.
 */
#include "GuardedFile.h"

#include "UniqueFd.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// No link at the name, no waiting on a pipe planted there, no terminal taken over.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The first rule that fits decides: the effective user's own file, then, for FolderGroup only,
// root's file or one whose group is that of the folder holding it. A folder that cannot be looked
// up means no.
bool isTrusted(const struct stat& status, FileTrust trust, const QString& path) {
    const uid_t self = ::geteuid();
    if (status.st_uid == self) {
        return true;
    }
    if (trust == FileTrust::OwnFile) {
        return false;
    }
    if (status.st_uid == 0) {
        return true;
    }
    struct stat folder {};
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::stat(parent.constData(), &folder) == 0 && status.st_gid == folder.st_gid;
}

} // namespace

bool readGuardedFile(const QString& path, qint64 maxBytes, FileTrust trust, QByteArray& bytes) {
    bytes.clear();
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), kOpenFlags));
    if (!fd.valid()) {
        if (errno != ENOENT) {
            qWarning().noquote() << "not read:" << path << ':' << qt_error_string(errno);
        }
        return false;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        qWarning().noquote() << "not read:" << path << ':' << qt_error_string(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        qWarning().noquote() << "not read, no regular file:" << path;
        return false;
    }
    if (!isTrusted(status, trust, path)) {
        qWarning().noquote() << "not read, a file of another user:" << path;
        return false;
    }
    if (status.st_size > maxBytes) {
        qWarning().noquote() << "not read, over" << maxBytes << "bytes:" << path;
        return false;
    }
    // One byte more than the bound shows a file that grew since the stat.
    bytes.resize(static_cast<int>(maxBytes < status.st_size + 1 ? maxBytes + 1 : status.st_size + 1));
    qint64 done = 0;
    // A read may return less than asked, so this goes on until the buffer is full or the file
    // ends; an interrupted read is repeated.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            qWarning().noquote() << "not read:" << path << ':' << qt_error_string(errno);
            bytes.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    // With a bound of 100, a file of 100 bytes gets a buffer of 101; a filled buffer means it has
    // grown past the bound.
    if (done > maxBytes) {
        qWarning().noquote() << "not read, over" << maxBytes << "bytes:" << path;
        bytes.clear();
        return false;
    }
    // A file of 40 bytes got a buffer of 41, so the unused byte is cut off.
    bytes.truncate(static_cast<int>(done));
    return true;
}

} // namespace qv
