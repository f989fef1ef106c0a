#include "FilterSettings.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The key every printer of the system holds: written out here so that a change of the shared
// definition shows.
const FilterSettings::Key kBuiltinKey = {0x3a, 0x7e, 0x01, 0xc4, 0x5e, 0x92, 0xe8, 0x0f,
                                         0x66, 0xd1, 0x2c, 0x9a, 0xb7, 0x40, 0xf5, 0x18};

// loadFrom(path) in a child that runs as "nobody" when the test runs as root (as cupsd runs its
// filters as an unprivileged user), as the test's own user otherwise: the problems, one a line.
std::string problemsAsUnprivilegedUser(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                setuid(nobody->pw_uid) != 0) {
                _exit(2);
            }
        }
        const FilterSettings settings = FilterSettings::loadFrom(path);
        std::string text;
        for (const std::string& problem : settings.problems()) {
            text += problem + "\n";
        }
        const bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 3);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t count = 0;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + std::to_string(status);
    }
    return text;
}

} // namespace

TEST(FilterSettings, BuiltInValuesHoldWithoutAFile) {
    const TemporaryFolder folder;
    const FilterSettings settings = FilterSettings::loadFrom(folder.file("no-such-qmvmon.conf"));
    EXPECT_EQ(settings.builtinKey(), kBuiltinKey);
    EXPECT_EQ(settings.account(), "defaultUser");
    EXPECT_EQ(settings.password(), "");
    EXPECT_EQ(settings.source(), "built-in");
    EXPECT_TRUE(settings.problems().empty());
}

TEST(FilterSettings, TheInstalledFileRepeatsTheBuiltInValues) {
    const FilterSettings settings = FilterSettings::loadFrom(QMVMON_SOURCE_CONF);
    EXPECT_EQ(settings.source(), QMVMON_SOURCE_CONF);
    EXPECT_TRUE(settings.problems().empty());
    EXPECT_EQ(settings.builtinKey(), kBuiltinKey);
    EXPECT_EQ(settings.account(), "defaultUser");
    EXPECT_EQ(settings.password(), "");
}

TEST(FilterSettings, FileValuesReplaceTheBuiltInOnes) {
    const TemporaryFolder folder;
    const std::string path =
        folder.write("qmvmon-custom.conf", "# deployment\n"
                                           "\n"
                                           "  builtin_key = 00112233445566778899AABBCCDDEEFF\r\n"
                                           "account=printbot\n"
                                           "password = s3cret = yes \n");
    const FilterSettings settings = FilterSettings::loadFrom(path);
    const FilterSettings::Key expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(settings.builtinKey(), expected);
    EXPECT_EQ(settings.account(), "printbot");
    EXPECT_EQ(settings.password(), "s3cret = yes");
    EXPECT_TRUE(settings.problems().empty());
}

TEST(FilterSettings, UnusableLinesKeepTheBuiltInValueAndNeverShowTheSecret) {
    struct Case {
        const char* line;
        const char* problem;
    } cases[] = {
        {"builtin_key = 0011223344556677", "line 1: builtin_key needs 32 hexadecimal digits"},
        {"builtin_key = 00112233445566778899AABBCCDDEEFG", "line 1: builtin_key needs 32 hexadecimal digits"},
        {"builtin_key = 00112233445566778899AABBCCDDEEFF00",
         "line 1: builtin_key needs 32 hexadecimal digits"},
        {"account =", "line 1: account is empty"},
        {"just words", "line 1: no \"=\""},
        {"colour = blue", "line 1: unknown setting"},
        // Mistyped lines with a secret in them: the queue's message, which any user reads, names
        // the line and the reason only.
        {"# the site's account\n\npassword hunter3 = yes", "line 3: unknown setting"},
        {"passwd=hunter3", "line 1: unknown setting"},
        {"hunter3", "line 1: no \"=\""},
    };
    const TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const FilterSettings settings = FilterSettings::loadFrom(folder.write("qmvmon-bad.conf", c.line));
        EXPECT_EQ(settings.builtinKey(), kBuiltinKey);
        EXPECT_EQ(settings.account(), "defaultUser");
        ASSERT_EQ(settings.problems().size(), 1U);
        EXPECT_EQ(settings.problems()[0], c.problem);
    }
}

TEST(FilterSettings, TheEnvironmentNamesTheFile) {
    const TemporaryFolder folder;
    const std::string path = folder.write("qmvmon-env.conf", "account=fromenv\n");
    setenv(FilterSettings::kPathVariable, path.c_str(), 1);
    EXPECT_EQ(FilterSettings::load().account(), "fromenv");
    EXPECT_EQ(FilterSettings::load().source(), path);
    unsetenv(FilterSettings::kPathVariable);
    EXPECT_NE(FilterSettings::load().source(), path);
}

TEST(FilterSettings, AFileThatExistsButCannotBeReadIsAProblemNotTheDefaults) {
    // Mode 0 keeps out everyone but root; the child is never root. The folder is open to it, as a
    // filter's folder is.
    const TemporaryFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string unreadable =
        folder.write("qmvmon-private.conf", "builtin_key = 00112233445566778899aabbccddeeff\n");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    const std::string closedFolder = folder.file("qmvmon-closed");
    mkdir(closedFolder.c_str(), 0700);
    folder.write("qmvmon-closed/qmvmon.conf", "account = x\n");
    ASSERT_EQ(chmod(closedFolder.c_str(), 0), 0);
    struct Case {
        std::string path;
        const char* problems;
    } cases[] = {
        {unreadable, "cannot be read: Permission denied\n"},
        {closedFolder + "/qmvmon.conf", "cannot be read: Permission denied\n"},
        {folder.path(), "cannot be read: Is a directory\n"},
        // Missing is not a problem: the built-in values hold.
        {folder.file("no-such-qmvmon.conf"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(problemsAsUnprivilegedUser(c.path), c.problems);
    }
    chmod(closedFolder.c_str(), 0700);
}

TEST(FilterSettings, TheFileNamesItselfAsTheSourceOfAProblem) {
    const TemporaryFolder folder;
    const FilterSettings settings = FilterSettings::loadFrom(folder.path());
    EXPECT_EQ(settings.source(), folder.path());
    EXPECT_EQ(settings.builtinKey(), kBuiltinKey);
}
