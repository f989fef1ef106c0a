// Every way a line of the filter reaches cupsd, read as cupsd reads standard error: in pieces of at
// most 2047 bytes and a line break, the first word of each piece obeyed.

#include "CupsMessages.h"
#include "Utils.h"

#include <gtest/gtest.h>
#include <thrift/TOutput.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Words cupsd obeys at the start of a line, which no user or printer text may start one with.
const char* const kControlWords[] = {"STATE:", "PPD:", "PAGE:", "ATTR:"};

struct Writer {
    const char* name;
    std::function<void(const std::string& text)> write;
};

// The filter's line forms, short and long heads, through each entry point.
std::vector<Writer> writers() {
    return {
        {"logLine short head", [](const std::string& t) { logLine("ERROR: QMVMON mode %s\n", t.c_str()); }},
        {"logLine after other texts",
         [](const std::string& t) {
             logLine("ERROR: QMVMON printer : %s,job-id : %s,  user : %s, title : %s , copies : %s , options "
                     ": %s\n",
                     "q", "7", "u", "t", "1", t.c_str());
         }},
        {"logLine with text after it",
         [](const std::string& t) { logLine("DEBUG: QMVMON %s [tail]\n", t.c_str()); }},
        {"exception line",
         [](const std::string& t) { logLine("ERROR: 打印错误，请检查打印机。%s\n", t.c_str()); }},
        {"job message", [](const std::string& t) { cupsJobMessage("打印错误，" + t); }},
        {"thrift output",
         [](const std::string& t) {
             routeThriftMessages();
             apache::thrift::GlobalOutput(t.c_str());
         }},
        {"whole line", [](const std::string& t) { writeCupsLine("ERROR: " + t); }},
    };
}

std::string captured(const std::function<void()>& write) {
    ::testing::internal::CaptureStderr();
    write();
    return ::testing::internal::GetCapturedStderr();
}

std::vector<std::string> linesOf(const std::string& log) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < log.size()) {
        const size_t end = log.find('\n', begin);
        EXPECT_NE(end, std::string::npos) << "unterminated line";
        lines.push_back(log.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        begin = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

bool validUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const size_t length = utf8SequenceLength(text, at);
        if (length == 1 && lead >= 0x80) {
            return false;
        }
        at += length;
    }
    return true;
}

// Where the text begins in the line the writer makes of it.
size_t headLength(const Writer& writer) {
    const std::string line = captured([&] { writer.write("@@mark@@"); });
    const size_t at = line.find("@@mark@@");
    EXPECT_NE(at, std::string::npos) << line;
    return at;
}

// About 3000 bytes of text whose piece starts at line offset `at`, filled with filler before and after.
std::string textWith(size_t head, size_t at, const std::string& piece, const std::string& filler = "x") {
    std::string text;
    while (head + text.size() + filler.size() <= at) {
        text += filler;
    }
    text.append(at - head - text.size(), 'y');
    text += piece;
    while (text.size() < 3000) {
        text += filler;
    }
    return text;
}

void expectCupsReadsEveryLineWhole(const std::string& log, size_t expectedLines) {
    const std::vector<std::string> lines = linesOf(log);
    EXPECT_EQ(lines.size(), expectedLines) << log.substr(0, 200);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size() + 1, kMaxCupsLineLength);
        EXPECT_TRUE(validUtf8(line)) << line.substr(line.size() - 10);
        for (const char* word : kControlWords) {
            EXPECT_NE(line.rfind(word, 0), 0U) << line.substr(0, 40);
        }
    }
}

} // namespace

TEST(CupsLine, TextsAroundTheLimitAreCutAndAddNoLineOfTheirOwn) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        const size_t head = headLength(writer);
        // The piece at every offset around the first byte cupsd would read as a line of its own.
        for (size_t at = kMaxCupsLineLength - 8; at <= kMaxCupsLineLength + 8; ++at) {
            for (const char* word : kControlWords) {
                SCOPED_TRACE(std::string(word) + " at " + std::to_string(at));
                const std::string text = textWith(head, at, std::string(word) + "DefaultJCLPaper=Legal");
                const std::string log = captured([&] { writer.write(text); });
                expectCupsReadsEveryLineWhole(log, 1);
                // Cut, not dropped: the line keeps what fits of the text.
                const std::string line = log.substr(0, log.size() - 1);
                EXPECT_EQ(line.size(), kMaxCupsLineLength - 1);
                EXPECT_EQ(line.substr(head), text.substr(0, line.size() - head));
            }
        }
    }
}

TEST(CupsLine, CutFallsBetweenCharactersOfAnyLength) {
    const Writer writer = writers().front();
    const size_t head = headLength(writer);
    for (const std::string character : {"é", "报", "😀"}) {
        // Each byte of the character once on the last byte a line may hold.
        for (size_t shift = 0; shift < character.size(); ++shift) {
            SCOPED_TRACE(character + " shifted " + std::to_string(shift));
            const size_t at = kMaxCupsLineLength - 2 - shift;
            const std::string text = textWith(head, at, character + "PPD:x", character);
            const std::string log = captured([&] { writer.write(text); });
            expectCupsReadsEveryLineWhole(log, 1);
            const size_t kept = log.size() - 1 - head;
            EXPECT_EQ(kept, shift + 1 == character.size() ? at - head + character.size() : at - head);
        }
    }
}

TEST(CupsLine, ShortLinesStayAsTheyAreAndControlsBecomeBlanks) {
    struct Case {
        std::string line;
        std::string written;
    } cases[] = {
        {"DEBUG: QMVMON short\n", "DEBUG: QMVMON short\n"},
        {"DEBUG: QMVMON no break", "DEBUG: QMVMON no break\n"},
        {"ERROR: a\nPPD:x\r\nSTATE:+y\n", "ERROR: a PPD:x  STATE:+y\n"},
        {std::string("ERROR: nul\0end", 14), "ERROR: nul end\n"},
        {"", "\n"},
        // Exactly the limit is kept whole.
        {"ERROR: " + std::string(kMaxCupsLineLength - 8, 'z'),
         "ERROR: " + std::string(kMaxCupsLineLength - 8, 'z') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.substr(0, 30));
        EXPECT_EQ(captured([&] { writeCupsLine(c.line); }), c.written);
    }
    // A stray byte that starts no character is cut like one character of its own.
    const std::string stray = "ERROR: " + std::string(kMaxCupsLineLength - 9, 'z') + "\xE6\x8A";
    EXPECT_EQ(captured([&] { writeCupsLine(stray); }), stray.substr(0, kMaxCupsLineLength - 1) + "\n");
}

TEST(CupsLine, ThriftMessagesComeAsTheFiltersDebugLines) {
    routeThriftMessages();
    const std::string log =
        captured([] { apache::thrift::GlobalOutput.printf("connect() %s\nPPD:x", "refused"); });
    EXPECT_EQ(log, "DEBUG: QMVMON thrift: connect() refused PPD:x\n");
}
