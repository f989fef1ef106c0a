#pragma once

#include "ChildProcess.h"
#include "ToolConfig.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

enum class MemberListing {
    Accepted,
    // Damaged: no gzip data, a gzip member cut short or failing its CRC or length, a tar header
    // failing its checksum, a tar cut short; or the tar program failed.
    Unreadable,
    // Not the one form a package takes, or unsafe: anything after the gzip member or after the tar's
    // end, a header that is not plain ustar (pax and GNU records, base-256 numbers, any field in another
    // form than tar --format=ustar and Python's tarfile write), a member that is
    // no regular file or folder, a folder with data, a name that would land outside the folder, not
    // fit a path inside it, repeat a name or is no UTF-8, or members past a limit.
    Refused,
    // The user stopped it; the tar program has been ended.
    Stopped,
};

// Decompresses the package into the new file plain: exactly one gzip member, read to its end with
// its CRC and length checked, and nothing after it; no more than the limits allow a tar to hold.
// Every later step reads that plain tar, so that no reader sees other bytes than the check did.
MemberListing gunzipPackage(const QString& archive, const QString& plain, const PackageLimits& limits,
                            const StopRequest* stop = nullptr);

// Reads the plain tar's headers, then its member list with the tar program, before anything is
// unpacked into folder, and stops at the first member that is refused.
MemberListing checkPackageMembers(const QString& plainTar, const QString& folder, const PackageLimits& limits,
                                  const StopRequest* stop = nullptr);

// Goes through the plain tar's headers as every reader reads them: only ustar headers with a good
// checksum and every field in the one form tar and tarfile write (numbers in octal digits up to a
// closing zero byte, texts closed by zero bytes only), of regular files and folders without data, whose full
// names (prefix, "/", name) pass the member rules for folder; after the first zero block, nothing but zeros
// to the end.
MemberListing scanArchiveHeaders(const QString& plainTar, const QString& folder, const PackageLimits& limits,
                                 const StopRequest* stop = nullptr);

// What has been unpacked, counted as the limits count it: every entry toward the entry limit, the
// bytes of regular files only toward the size limit (a folder's own size on disk is no member's).
class UnpackedTally {
public:
    explicit UnpackedTally(const PackageLimits& limits) : limits_(limits) {}
    // False once the entries so far pass a limit.
    bool add(const struct stat& status);

private:
    const PackageLimits limits_;
    qint64 entries_ = 0;
    qint64 bytes_ = 0;
};

// Unpacks the plain tar into folder with the tar program, which is ended (Refused) as soon as what
// it has written passes the limits.
MemberListing unpackMembers(const QString& plainTar, const QString& folder, const PackageLimits& limits,
                            const StopRequest* stop = nullptr);

// One line of tar's verbose listing (C locale, numeric owners, names in C quoting): the member's
// type letter ('-' a regular file, 'd' a folder), its size and its name as stored. False for a line
// of another form.
bool parseMemberLine(const QByteArray& line, char& type, qint64& size, QByteArray& name);

// Whether a member name stays inside the folder it is unpacked into.
bool isSafeMemberName(const QString& name);
