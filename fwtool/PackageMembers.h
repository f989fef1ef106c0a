#pragma once

#include "ChildProcess.h"
#include "ToolConfig.h"

#include <QByteArray>
#include <QString>

enum class MemberListing {
    Accepted,
    // The tar program failed: no archive, a damaged one, or no tar.
    Unreadable,
    // A member is no regular file or folder, would land outside the folder or not fit a path
    // inside it, repeats a name or has one that is no UTF-8, or the members pass a limit; the
    // archive holds what its listing would not show (a sparse member, an oversized extended header).
    Refused,
    // The user stopped it; the tar program has been ended.
    Stopped,
};

// Reads the gzip tar archive's headers, then its member list with the tar program, before anything
// is unpacked, and stops at the first member that is refused.
MemberListing checkPackageMembers(const QString& archive, const QString& folder, const PackageLimits& limits,
                                  const StopRequest* stop = nullptr);

// Goes through the gzip tar archive's headers as tar reads them, refusing what the listing does not
// show: sparse members, extended headers or long names over 64 KiB, members whose data reaches past
// the size limit, and member types the package format has no use for.
MemberListing scanArchiveHeaders(const QString& archive, const PackageLimits& limits,
                                 const StopRequest* stop = nullptr);

// Unpacks the archive into folder with the tar program, which is ended (Refused) as soon as what it
// has written passes the limits.
MemberListing unpackMembers(const QString& archive, const QString& folder, const PackageLimits& limits,
                            const StopRequest* stop = nullptr);

// One line of tar's verbose listing (C locale, numeric owners, names in C quoting): the member's
// type letter ('-' a regular file, 'd' a folder), its size and its name as stored. False for a line
// of another form.
bool parseMemberLine(const QByteArray& line, char& type, qint64& size, QByteArray& name);

// Whether a member name stays inside the folder it is unpacked into.
bool isSafeMemberName(const QString& name);
