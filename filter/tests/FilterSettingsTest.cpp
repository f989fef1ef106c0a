#include "FilterSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The key every printer of the system holds: written out here so that a change of the shared
// definition shows.
const FilterSettings::Key kBuiltinKey = {0x3a, 0x7e, 0x01, 0xc4, 0x5e, 0x92, 0xe8, 0x0f,
                                         0x66, 0xd1, 0x2c, 0x9a, 0xb7, 0x40, 0xf5, 0x18};

std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << content;
    return path;
}

} // namespace

TEST(FilterSettings, BuiltInValuesHoldWithoutAFile) {
    const FilterSettings settings = FilterSettings::loadFrom(::testing::TempDir() + "no-such-qmvmon.conf");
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
    const std::string path =
        writeFile("qmvmon-custom.conf", "# deployment\n"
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
        {"colour = blue", "line 1: unknown setting \"colour\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const FilterSettings settings = FilterSettings::loadFrom(writeFile("qmvmon-bad.conf", c.line));
        EXPECT_EQ(settings.builtinKey(), kBuiltinKey);
        EXPECT_EQ(settings.account(), "defaultUser");
        ASSERT_EQ(settings.problems().size(), 1U);
        EXPECT_EQ(settings.problems()[0], c.problem);
    }
}

TEST(FilterSettings, TheEnvironmentNamesTheFile) {
    const std::string path = writeFile("qmvmon-env.conf", "account=fromenv\n");
    setenv(FilterSettings::kPathVariable, path.c_str(), 1);
    EXPECT_EQ(FilterSettings::load().account(), "fromenv");
    EXPECT_EQ(FilterSettings::load().source(), path);
    unsetenv(FilterSettings::kPathVariable);
    EXPECT_NE(FilterSettings::load().source(), path);
}
