#include "VersionCheck.h"

#include <gtest/gtest.h>

#include <string>

TEST(VersionCheck, OldSystemsAndMalformedTextsGiveOne) {
    struct Case {
        std::string version;
        int result;
    } cases[] = {
        {"srv-2.1.0-3", 0},
        {"srv-2.0.0-0", 0},
        {"srv-1.9.9-12", 1},
        {"srv-10.0.0-1", 0}, // numeric: 10 is above 2
        {"srv-2.10.0-1", 0},
        {"srv-1.99.99-1", 1},
        {"srv-2.0.1-1", 0},
        {"srv-3.0.0-1", 0},
        {"srv-0.9.0-1", 1},
        {"srv-2.1.0-3 build 7", 0},
        {"srv-2.0.0-01", 0}, // build 0, then a free tail
        {"-1.9.9-3", 1},     // empty name: the version is still 1.9.9
        {"-2.0.0-3", 0},
        {"SRV_x9-2.0.0-5", 0},
        {"srv-99999999999999999999.0.0-1", 0}, // no overflow on long numbers
        {"srv-1.99999999999999999999.0-1", 1},
        {"srv-02.1.0-3", 1},
        {"srv-2.01.0-3", 1},
        {"srv-2.1.0", 1},
        {"srv-2.1.0-", 1},
        {"srv-2.1-3", 1},
        {"srv-2.1.0.0-3", 1},
        {"srv 2-2.1.0-3", 1},
        {"srv-2.1.0-3\nmore", 1},
        {"srv-2.1.0-3\r", 1},
        {"2.1.0", 1},
        {"srv-a.1.0-3", 1},
        {"", 1},
        {"srv-2.1.0-3" + std::string(200000, 'x'), 0}, // a long tail is no trouble
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.substr(0, 40));
        EXPECT_EQ(checkSystemVersion(c.version), c.result);
    }
}
