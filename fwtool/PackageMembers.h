#pragma once

#include "ToolConfig.h"

#include <QByteArray>
#include <QString>

enum class MemberListing {
    Accepted,
    // The tar program failed: no archive, a damaged one, or no tar.
    Unreadable,
    // A member is no regular file or folder, would land outside the folder or not fit a path
    // inside it, or the members pass a limit.
    Refused,
};

// Reads the gzip tar archive's member list with the tar program before anything is unpacked, and
// stops the listing at the first member that is refused.
MemberListing checkPackageMembers(const QString& archive, const QString& folder, const PackageLimits& limits);

// One line of tar's verbose listing (C locale, numeric owners, names in C quoting): the member's
// type letter ('-' a regular file, 'd' a folder), its size and its name as stored. False for a line
// of another form.
bool parseMemberLine(const QByteArray& line, char& type, qint64& size, QByteArray& name);

// Whether a member name stays inside the folder it is unpacked into.
bool isSafeMemberName(const QString& name);
