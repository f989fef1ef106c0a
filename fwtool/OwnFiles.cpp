/*
 * Writes files by two routes that both refuse anything but the effective user's own regular file.
 * Replacing checks the name, writes a temporary file beside it and renames that over the name;
 * appending opens first and then judges the open descriptor. Both send their bytes through
 * writeAll.
 */
#include "OwnFiles.h"

#include "UniqueFd.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No link at the name, no waiting on a pipe planted there, no terminal taken over.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

void logFailure(const char* what, const QString& path, int error) {
    qWarning().noquote() << what << path << ':' << qt_error_string(error);
}

bool isOwnRegularFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// write may take fewer bytes than asked: with 4 of 10 taken, the next round offers the last 6.
// Empty bytes succeed without a write.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

bool replaceOwnFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // lstat judges a link as itself, so it fails the regular-file test. ENOENT is the one error
    // that lets the write go on.
    if (::lstat(name.constData(), &status) == 0) {
        if (!isOwnRegularFile(status)) {
            qWarning().noquote() << "not written, no regular file of this user's:" << path;
            return false;
        }
    } else if (errno != ENOENT) {
        logFailure("cannot write", path, errno);
        return false;
    }
    // Beside the old file, so that the rename stays within one file system.
    QByteArray temporary = name + ".XXXXXX";
    // mkostemp puts the chosen suffix into temporary itself, so rename and unlink below use the
    // real name. The new file has mode 0600, which the replaced file then takes on.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        logFailure("cannot write", path, errno);
        return false;
    }
    const bool written = writeAll(fd.get(), bytes);
    const int writeError = errno;
    // release keeps UniqueFd from closing a second time; after a failed write the close is skipped
    // and UniqueFd does it.
    if (!written || ::close(fd.release()) != 0) {
        logFailure("cannot write", path, written ? errno : writeError);
        ::unlink(temporary.constData());
        return false;
    }
    if (::rename(temporary.constData(), name.constData()) != 0) {
        logFailure("cannot write", path, errno);
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool appendToOwnFile(const QString& path, const QByteArray& bytes) {
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, 0666));
    if (!fd.valid()) {
        logFailure("cannot append to", path, errno);
        return false;
    }
    struct stat status {};
    // Asks about the opened file, so a swap at the name after the open changes nothing.
    if (::fstat(fd.get(), &status) != 0) {
        logFailure("cannot append to", path, errno);
        return false;
    }
    // A second name may be another user's hard link to a file of ours elsewhere (as root: any file).
    if (!isOwnRegularFile(status) || status.st_nlink != 1) {
        qWarning().noquote() << "not appended to, no regular file of this user's alone:" << path;
        return false;
    }
    if (!writeAll(fd.get(), bytes)) {
        logFailure("cannot append to", path, errno);
        return false;
    }
    return true;
}
