#pragma once

#include <QByteArray>
#include <QString>

// Files under fixed names in folders that other users can write to, such as the temporary folder.
// The tool may run as root, so a link at the name is never followed and a file that is not this
// user's own regular file is neither read nor written. Every refusal and failure is logged.

// Reading goes through qv::readGuardedFile with FileTrust::OwnFile (GuardedFile.h).
// Puts a new file with these bytes in place of the old one (a rename, so nothing is written
// through whatever lies at the name), unless the name holds anything but this user's regular file.
bool replaceOwnFile(const QString& path, const QByteArray& bytes);
// Appends to this user's regular file, made when missing; any other file at the name is left as
// it is.
bool appendToOwnFile(const QString& path, const QByteArray& bytes);
