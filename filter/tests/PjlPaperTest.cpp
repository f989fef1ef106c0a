#include "PjlPaper.h"

#include <gtest/gtest.h>

#include <string>

TEST(PjlPaper, TakesTheValueUpToItsLineEnd) {
    static const char binaryTail[] = "@PJL SET PAPER=A4\x1b*p0x0Y\0\xff\xfe";
    struct Case {
        std::string block;
        std::string paper;
    } cases[] = {
        {"\x1b%-12345X@PJL JOB\n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE=PCL\n\x1b"
         "E...",
         "A4"},
        {"@PJL SET PAPER=A4\r\n@PJL ENTER LANGUAGE=PCL\r\n", "A4"},
        {"@PJL SET PAPER=LETTER\n", "LETTER"},
        {"@PJL SET PAPER=A5@PJL SET COPIES=1\n", "A5"},
        {"@PJL SET PAPER=@PJL SET COPIES=1\n", ""},
        {"@PJL JOB\n@PJL ENTER LANGUAGE=PCL\n", ""},
        {"", ""},
        {"@PJL SET PAPER", ""},
        {"@PJL SET PAPER=", ""},
        {"@PJL SET PAPER=B5", "B5"},
        // Only the first command counts.
        {"@PJL SET PAPER=A4\n@PJL SET PAPER=A3\n", "A4"},
        // Binary print data right behind a value without line end stays out of the name.
        {std::string(binaryTail, sizeof binaryTail - 1), "A4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(findPjlPaperName(c.block.data(), c.block.size()), c.paper);
    }
}

TEST(PjlPaper, NeverReadsPastTheBlockNorTakesPrintData) {
    // The block ends in the middle of the header: the bytes behind it are not the job's.
    const std::string buffer = "@PJL SET PAPER=A4\nNOT-IN-BLOCK";
    EXPECT_EQ(findPjlPaperName(buffer.data(), 17), "A4");
    EXPECT_EQ(findPjlPaperName(buffer.data(), 16), "A");
    EXPECT_EQ(findPjlPaperName(buffer.data(), 10), "");

    // A command without any terminator in a whole block of printable data yields a bounded name.
    std::string block = "@PJL SET PAPER=";
    block.append(409600 - block.size(), 'X');
    const std::string paper = findPjlPaperName(block.data(), block.size());
    EXPECT_EQ(paper, std::string(kMaxPjlPaperName, 'X'));
    EXPECT_EQ(findPjlPaperName(nullptr, 0), "");
}
