// Trees made here deeper than any path can reach and with more levels than a process may hold
// descriptors: the walk and the removal must still see and remove every entry.
#include "FolderWalk.h"
#include "PackageCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDepth = 1500; // "ddd/" each: 6000 characters below the top

// Makes kDepth nested folders "ddd" below top and returns the deepest one, open.
int makeDeepFolders(const QString& top) {
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < kDepth; ++level) {
        if (::mkdirat(fd, "ddd", 0700) != 0) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, "ddd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Few descriptors while it lives: a walk that held one per level would run out.
class FewDescriptors {
public:
    FewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit few = saved_;
        few.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &few);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

struct Seen {
    int depth;
    mode_t type;
};

TEST(FolderWalkTest, SeesAndRemovesEveryEntryBeyondAnyPathLength) {
    QTemporaryDir work;
    const QString top = work.filePath("top");
    ASSERT_TRUE(QDir().mkdir(top));
    const int deepest = makeDeepFolders(top);
    ASSERT_GE(deepest, 0);
    const int file = ::openat(deepest, "x.cry", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "unsigned", 8), 8);
    ::close(file);
    ASSERT_EQ(::mkfifoat(deepest, "pipe", 0600), 0);
    ASSERT_EQ(::symlinkat("/etc/shadow", deepest, "link"), 0);
    // A folder and a file nobody may read or enter.
    ASSERT_EQ(::mkdirat(deepest, "locked", 0700), 0);
    const int locked = ::openat(deepest, "locked", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    const int hidden = ::openat(locked, "notes", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(hidden, 0);
    ::close(hidden);
    ASSERT_EQ(::fchmodat(locked, "notes", 0, 0), 0);
    ::close(locked);
    ASSERT_EQ(::fchmodat(deepest, "locked", 0, 0), 0);

    const FewDescriptors few;
    std::map<QByteArray, Seen> bottom;
    int folders = 0;
    const auto look = [&](const FolderEntry& entry) {
        if (entry.name == "ddd") {
            ++folders;
        } else {
            bottom[entry.name] = {entry.depth, static_cast<mode_t>(entry.status.st_mode & S_IFMT)};
        }
        return true;
    };
    if (::geteuid() != 0) {
        // What cannot be entered ends the walk with false, never as if it were empty.
        EXPECT_FALSE(walkFolder(top, FolderWalkMode::Inspect, look));
    }
    // Settled, everything is open to its owner.
    folders = 0;
    bottom.clear();
    EXPECT_TRUE(walkFolder(top, FolderWalkMode::Settle, look));
    EXPECT_EQ(folders, kDepth);
    ASSERT_EQ(bottom.size(), 5u);
    EXPECT_EQ(bottom.at("x.cry").depth, kDepth);
    EXPECT_EQ(bottom.at("x.cry").type, S_IFREG);
    EXPECT_EQ(bottom.at("pipe").type, S_IFIFO);
    EXPECT_EQ(bottom.at("link").type, S_IFLNK);
    EXPECT_EQ(bottom.at("locked").type, S_IFDIR);
    EXPECT_EQ(bottom.at("notes").depth, kDepth + 1);
    struct stat status {};
    ASSERT_EQ(::fstatat(deepest, "locked", &status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // A visit that says no ends the walk there.
    int visits = 0;
    EXPECT_FALSE(walkFolder(top, FolderWalkMode::Inspect, [&visits](const FolderEntry& entry) {
        ++visits;
        return !S_ISFIFO(entry.status.st_mode);
    }));
    EXPECT_LE(visits, kDepth + 5);

    ::close(deepest);
    EXPECT_TRUE(removeDirectory(top));
    EXPECT_FALSE(QFileInfo::exists(top));
    EXPECT_TRUE(QFileInfo::exists(work.path()));
}

TEST(FolderWalkTest, RemovingALinkOrAFileRemovesItAlone) {
    QTemporaryDir work;
    const QString outside = work.filePath("outside");
    ASSERT_TRUE(QDir().mkdir(outside));
    QFile keep(outside + "/keep");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(QFile::link(outside, work.filePath("link")));
    EXPECT_TRUE(removeTree(work.filePath("link")));
    EXPECT_FALSE(QFileInfo(work.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep"));
    EXPECT_TRUE(removeTree(outside + "/keep"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/keep"));
    EXPECT_TRUE(removeTree(work.filePath("absent")));
    EXPECT_FALSE(removeTree(QString()));
    // Nothing to walk where there is no folder.
    EXPECT_FALSE(walkFolder(work.filePath("absent"), FolderWalkMode::Inspect, nullptr));
}

} // namespace
