#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// A file in the programs' shared data folder belongs to every desktop user of its group: it is made
// 0660 in the folder's group, whoever creates it and whatever their umask and primary group. False
// when the mode cannot be set; a folder of a group the user is not in leaves the user's group.
inline bool shareWithFolderGroup(int fd, const char* folder) {
    struct stat info {};
    if (::stat(folder, &info) == 0) {
        [[maybe_unused]] const int changed = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    return ::fchmod(fd, 0660) == 0;
}
