#pragma once

#include <QByteArray>
#include <QString>

// Files under fixed names in folders that others can write to: the programs' data folder, which the
// program group shares, and the temporary folder. Whatever was planted at such a name must not stop
// a program: a link is never followed, a pipe or device never waited on, and a file is read only up
// to a bound. The programs may run as root, so whose file it is counts too.
namespace qv {

enum class FileTrust {
    // Only this user's own file (the temporary folder, where anyone may plant one).
    OwnFile,
    // This user's, root's (the install's), or one of the folder's group (its other users): the
    // programs' shared data folder.
    FolderGroup,
};

// The bytes of the regular file at path when it is trusted and holds at most maxBytes. False with
// nothing logged when nothing stands at the name; false with a log line naming the path when
// anything else stands there, so that the caller goes on with its defaults.
bool readGuardedFile(const QString& path, qint64 maxBytes, FileTrust trust, QByteArray& bytes);

} // namespace qv
