#include "FolderWalk.h"

#include "UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

enum class Action { Inspect, Settle, Remove };

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in the open folder, "." and ".." left out; false when it cannot be read to its end.
bool readNames(int folder, std::vector<QByteArray>& names) {
    const int own = ::dup(folder);
    if (own < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return false;
    }
    ::rewinddir(dir);
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return complete;
}

// Does to an entry that is no folder what the action asks; false when that failed.
bool actOnLeaf(int folder, const FolderEntry& entry, Action action) {
    switch (action) {
    case Action::Remove:
        return ::unlinkat(folder, entry.name.constData(), 0) == 0 || errno == ENOENT;
    case Action::Settle:
        return !S_ISREG(entry.status.st_mode) ||
               ::fchmodat(folder, entry.name.constData(), kFileMode, 0) == 0;
    case Action::Inspect:
        break;
    }
    return true;
}

// One folder on the way down: what is still to visit in it, and how to find it again from below.
struct Level {
    std::vector<QByteArray> pending;
    QByteArray name; // in the folder above
    struct stat status {};
};

// Only the deepest folder is held open: the way back up is "..", checked to be the folder that was
// left, so that no depth runs out of descriptors. Removal goes on past a failure and reports it at
// the end; the other actions stop at the first.
bool walk(int top, Action action, const std::function<bool(const FolderEntry&)>& visit) {
    UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    std::vector<Level> levels(1);
    if (!current.valid() || ::fstat(current.get(), &levels.back().status) != 0 ||
        !readNames(current.get(), levels.back().pending)) {
        return false;
    }
    bool complete = true;
    const auto failed = [&complete, action] {
        complete = false;
        return action != Action::Remove;
    };
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.pending.empty()) {
            const QByteArray left = level.name;
            levels.pop_back();
            if (levels.empty()) {
                break;
            }
            struct stat above {};
            UniqueFd parent(::openat(current.get(), "..", kFolderFlags));
            if (!parent.valid() || ::fstat(parent.get(), &above) != 0 ||
                !sameFile(above, levels.back().status)) {
                return false;
            }
            current.reset(parent.release());
            if (action == Action::Remove && ::unlinkat(current.get(), left.constData(), AT_REMOVEDIR) != 0 &&
                errno != ENOENT && failed()) {
                return false;
            }
            continue;
        }
        const QByteArray name = std::move(level.pending.back());
        level.pending.pop_back();
        FolderEntry entry;
        entry.depth = static_cast<int>(levels.size()) - 1;
        entry.name = name;
        if (::fstatat(current.get(), name.constData(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (action == Action::Remove && errno == ENOENT) {
                continue;
            }
            if (failed()) {
                return false;
            }
            continue;
        }
        if (visit && !visit(entry)) {
            return false;
        }
        if (!S_ISDIR(entry.status.st_mode)) {
            if (!actOnLeaf(current.get(), entry, action) && failed()) {
                return false;
            }
            continue;
        }
        if (action != Action::Inspect && ::fchmodat(current.get(), name.constData(), kFolderMode, 0) != 0 &&
            failed()) {
            return false;
        }
        Level below;
        below.name = name;
        struct stat opened {};
        UniqueFd child(::openat(current.get(), name.constData(), kFolderFlags));
        if (!child.valid() || ::fstat(child.get(), &opened) != 0 || !sameFile(opened, entry.status) ||
            !readNames(child.get(), below.pending)) {
            if (failed()) {
                return false;
            }
            continue;
        }
        below.status = opened;
        current.reset(child.release());
        levels.push_back(std::move(below));
    }
    return complete;
}

// The folder at path opened for the walk, after giving the owner access to it where the walk
// changes things; invalid when it is no folder or cannot be opened.
int openTop(const QByteArray& path, Action action) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return -1;
    }
    if (action != Action::Inspect && ::chmod(path.constData(), kFolderMode) != 0) {
        return -1;
    }
    return ::open(path.constData(), kFolderFlags);
}

} // namespace

bool walkFolder(const QString& folder, FolderWalkMode mode,
                const std::function<bool(const FolderEntry&)>& visit) {
    const Action action = mode == FolderWalkMode::Settle ? Action::Settle : Action::Inspect;
    const UniqueFd top(openTop(QFile::encodeName(folder), action));
    return top.valid() && walk(top.get(), action, visit);
}

bool removeTree(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    if (encoded.isEmpty() || ::lstat(encoded.constData(), &status) != 0) {
        return !encoded.isEmpty() && errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlink(encoded.constData()) == 0 || errno == ENOENT;
    }
    {
        const UniqueFd top(openTop(encoded, Action::Remove));
        if (top.valid()) {
            walk(top.get(), Action::Remove, nullptr);
        }
    }
    return ::rmdir(encoded.constData()) == 0 || errno == ENOENT;
}
