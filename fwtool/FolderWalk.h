#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

// One entry met by walkFolder: how deep it lies (0 for the folder's own entries), its name in its
// folder and what lstat tells of it.
struct FolderEntry {
    int depth = 0;
    QByteArray name;
    struct stat status {};
};

enum class FolderWalkMode {
    // Only looks.
    Inspect,
    // Gives the owner access to every folder (0700) and regular file (0600) on the way, so that the
    // check can read them and the removal can delete them.
    Settle,
};

// Visits everything below the folder, each folder's entries before what lies below them. It goes
// from one open folder descriptor to the next (openat, fstatat), never following a link and never
// forming a path, so that neither depth nor name length can hide an entry. False as soon as an
// entry cannot be listed, stat-ed or settled, or visit returns false.
bool walkFolder(const QString& folder, FolderWalkMode mode,
                const std::function<bool(const FolderEntry&)>& visit);

// Removes path: a folder with everything below it, the same way, or anything else (a link too) as
// itself. True when nothing is left, also when there was nothing.
bool removeTree(const QString& path);
