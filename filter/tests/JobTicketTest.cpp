/*
 * Builds job tickets as XML and checks their elements, their escaping and the log lines written on
 * the way. build() calls buildJobTicket() while stderr is captured, parses the result with pugixml
 * and keeps the raw text, the log and the child elements together in a Ticket. Tests look up
 * decoded values by element name, and search the raw XML where layout or escaping matters. Some
 * tickets also go through xmllint as a second judge of well-formedness.
 */
#include "JobTicket.h"
#include "TemporaryFolder.h"

#include "Utils.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

// The order is part of the check: the first test compares names position by position, so a new
// element needs its right place here and a new count there.
const char* const kElements[] = {"UserID",
                                 "CJobID",
                                 "IPAddr",
                                 "WorkGroup",
                                 "ComputerName",
                                 "Domain",
                                 "DomainAccount",
                                 "PrintServer",
                                 "PrintServerAccount",
                                 "JPrinterName",
                                 "DriverName",
                                 "PortName",
                                 "FileName",
                                 "PaperSize",
                                 "Pages",
                                 "Copies",
                                 "Duplex",
                                 "Color",
                                 "Collate",
                                 "ProcessedFileName",
                                 "ProcessedFileSize",
                                 "ProcessedFileTime",
                                 "CheckBit",
                                 "HostInterface"};

// xml keeps the escaped form and children the decoded one: Q&amp;A in the first is Q&A in the
// second.
struct Ticket {
    std::string xml;
    std::string log;
    std::vector<std::pair<std::string, std::string>> children;

    // Returns the first match. A missing element records a failure without ending the test, so the
    // empty string returned cannot pass for an element that is present but empty.
    std::string text(const std::string& name) const {
        for (const auto& child : children) {
            if (child.first == name) {
                return child.second;
            }
        }
        ADD_FAILURE() << "no element " << name;
        return std::string();
    }
};

Ticket build(const std::string& options, const std::string& paperName = "",
             const std::string& title = "report.pdf", int64_t processed = 409600) {
    Ticket ticket;
    ::testing::internal::CaptureStderr();
    ticket.xml = buildJobTicket(processed, "2", "alice", "17", title, kPrintServerNetwork, 9100,
                                "Office-Laser", "Maker M100 PS", paperName, options);
    ticket.log = ::testing::internal::GetCapturedStderr();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(ticket.xml.c_str());
    // A parse error does not stop the test; children may then be incomplete, and the look-ups that
    // follow can fail as well.
    EXPECT_TRUE(parsed) << parsed.description() << "\n" << ticket.xml;
    for (pugi::xml_node child : doc.child("Attribute").children()) {
        // text().get() gives an empty string for an element without text, so empty elements still
        // get an entry and count towards the 24.
        ticket.children.emplace_back(child.name(), child.text().get());
    }
    return ticket;
}

// xmllint is a reader that shares no code with the writer.
bool xmllintAccepts(const std::string& xml, std::string& output) {
    // Must stay in scope until pclose() has waited for xmllint, which reads the file inside this
    // folder.
    const TemporaryFolder folder;
    const std::string path = folder.write("ticket.xml", xml);
    // xmllint reports errors on stderr; 2>&1 brings them into the pipe so that a failing test can
    // show them.
    const std::string command = std::string(QMVMON_XMLLINT) + " --noout " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    size_t n;
    // Reads to the end before pclose(), since closing early could cut xmllint off in the middle of
    // its messages. fread() adds no terminator, hence the append with a count.
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    // An xmllint that cannot be started gives a nonzero status from the shell, so it counts as a
    // rejection and not as a pass.
    return pipe != nullptr && pclose(pipe) == 0;
}

} // namespace

TEST(JobTicket, HoldsTheTwentyFourElementsInOrderOnOneLine) {
    const Ticket ticket = build("");
    ASSERT_EQ(ticket.children.size(), 24U);
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(ticket.children[i].first, kElements[i]);
    }
    // With position 0, rfind() can match at the start alone, which makes this a starts-with test.
    EXPECT_EQ(
        ticket.xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><Attribute><UserID>alice</UserID>", 0),
        0U)
        << ticket.xml;
    // By default pugixml writes an element without content as self-closing. Both forms look the
    // same after parsing, so the open and close pair is checked in the raw text.
    EXPECT_NE(ticket.xml.find("<WorkGroup></WorkGroup>"), std::string::npos);
    EXPECT_EQ(ticket.xml.find("/>"), std::string::npos) << "no self-closing element";
    EXPECT_EQ(ticket.xml.find('\n'), std::string::npos);
    const std::string end = "<HostInterface></HostInterface></Attribute>";
    EXPECT_EQ(ticket.xml.compare(ticket.xml.size() - end.size(), end.size(), end), 0);

    EXPECT_EQ(ticket.text("CJobID"), "17");
    EXPECT_EQ(ticket.text("DomainAccount"), "alice");
    EXPECT_EQ(ticket.text("PrintServer"), "网络打印");
    EXPECT_EQ(ticket.text("JPrinterName"), "Office-Laser");
    EXPECT_EQ(ticket.text("DriverName"), "Maker M100 PS");
    EXPECT_EQ(ticket.text("PortName"), "9100");
    EXPECT_EQ(ticket.text("FileName"), "report.pdf");
    EXPECT_EQ(ticket.text("Copies"), "2");
    EXPECT_EQ(ticket.text("ProcessedFileSize"), "409600");
    EXPECT_EQ(ticket.text("ComputerName"), localHostName());
    // No time is passed to build(), so the form is checked and not the value.
    EXPECT_TRUE(std::regex_match(ticket.text("ProcessedFileTime"),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    std::string ip;
    std::string mac;
    // Repeats the lookup on the machine that runs the test, so the expected text follows that
    // machine's network, including the case where the lookup fails.
    const int lookup = getLocalAddress(ip, mac);
    EXPECT_EQ(ticket.text("IPAddr"), localAddressText(lookup, ip, mac));

    std::string lint;
    EXPECT_TRUE(xmllintAccepts(ticket.xml, lint)) << lint;
}

TEST(JobTicket, DerivesPaperDuplexColorAndCollateFromTheOptions) {
    // PageSize wins over paperName, and 自定义 is used when both are missing: PageSize=A5 with paper
    // name A4 gives A5. Duplex is 0 for None or no option and 1 for either two-sided mode. Color
    // is 0 for Gray or no option and 1 for the CMYK, RGB and AdobeRGB16 models.
    struct Case {
        const char* options;
        const char* paperName;
        const char* paper;
        const char* duplex;
        const char* color;
        const char* collate;
    } cases[] = {
        {"", "", "自定义", "0", "0", "0"},
        {"", "A4", "A4", "0", "0", "0"},
        {"PageSize=A5", "A4", "A5", "0", "0", "0"},
        {"Collate=false", "", "自定义", "0", "0", "1"},
        {"Duplex=None", "", "自定义", "0", "0", "0"},
        {"Duplex=DuplexTumble", "", "自定义", "1", "0", "0"},
        {"Duplex=DuplexNoTumble", "", "自定义", "1", "0", "0"},
        {"ColorModel=Gray", "", "自定义", "0", "0", "0"},
        {"ColorModel=CMYK", "", "自定义", "0", "1", "0"},
        {"ColorModel=RGB", "", "自定义", "0", "1", "0"},
        {"ColorModel=AdobeRGB16", "", "自定义", "0", "1", "0"},
        {"PageSize=Letter Duplex=DuplexNoTumble ColorModel=RGB Collate=true job-sheets=none", "", "Letter",
         "1", "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Ticket ticket = build(c.options, c.paperName);
        EXPECT_EQ(ticket.text("PaperSize"), c.paper);
        EXPECT_EQ(ticket.text("Duplex"), c.duplex);
        EXPECT_EQ(ticket.text("Color"), c.color);
        EXPECT_EQ(ticket.text("Collate"), c.collate);
    }
    // The log shows the option text as given, before it is reduced to a digit: Duplex: None is
    // logged where the element holds 0.
    const Ticket logged = build("PageSize=A5 Duplex=None ColorModel=Gray Collate=false");
    EXPECT_NE(logged.log.find("DEBUG: QMVMON PageSize: A5\n"), std::string::npos);
    EXPECT_NE(logged.log.find("DEBUG: QMVMON Duplex: None\n"), std::string::npos);
    EXPECT_NE(logged.log.find("DEBUG: QMVMON ColorModel: Gray\n"), std::string::npos);
    EXPECT_NE(logged.log.find("DEBUG: QMVMON Collate: false\n"), std::string::npos);
}

TEST(JobTicket, StaysWellFormedWhateverTheUserTextsHold) {
    // XML 1.0 cannot hold most control characters even as references, so NUL, BEL and ESC become
    // spaces, while tab, LF and CR are kept. Bytes that are not valid UTF-8 become U+FFFD one by
    // one: the cut-off pair E6 8A gives two, the encoded surrogate ED A0 80 three. The NUL title
    // needs its length of 13, and its literal is split so that the e of esc is not read as a hex
    // digit.
    struct Case {
        std::string title;
        std::string expected;
    } cases[] = {
        {"Q&A <draft>.pdf", "Q&A <draft>.pdf"},
        {"报告 \"final\" 'v2'", "报告 \"final\" 'v2'"},
        {"line1\nline2\tend", "line1\nline2\tend"},
        // A reader turns a literal CR (or CR LF) into LF: only a reference keeps it.
        {"dos\r\nline\rend", "dos\r\nline\rend"},
        {std::string("nul\0bell\x07"
                     "esc\x1b",
                     13),
         "nul bell esc "},
        {"bad \xff\xfe bytes \xe6\x8a", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xed\xa0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
        {"]]> cdata end", "]]> cdata end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const Ticket ticket = build("", "", c.title);
        EXPECT_EQ(ticket.text("FileName"), c.expected);
        std::string lint;
        EXPECT_TRUE(xmllintAccepts(ticket.xml, lint)) << lint << ticket.xml;
    }
    // Parsed text cannot show how a character was escaped, so this looks at the raw XML.
    const Ticket escaped = build("", "", "Q&A <draft>");
    EXPECT_NE(escaped.xml.find("<FileName>Q&amp;A &lt;draft&gt;</FileName>"), std::string::npos)
        << escaped.xml;

    // Option values reach the log on one line each.
    const Ticket logged = build("PageSize='A4\nSTATE: +x'");
    // The quotes let the option value hold blanks and a line feed. The element keeps the line
    // feed, while the log gets a space, so the rest cannot begin a STATE: line that CUPS would act
    // on.
    EXPECT_EQ(logged.text("PaperSize"), "A4\nSTATE: +x");
    EXPECT_NE(logged.log.find("DEBUG: QMVMON PageSize: A4 STATE: +x\n"), std::string::npos) << logged.log;
    EXPECT_EQ(logged.log.find("\nSTATE:"), std::string::npos);
}

TEST(JobTicket, CountsJobsBeyondTwoGigabytes) {
    // int64_t{5} makes the whole product 64-bit; in plain int it would overflow. 5 x 1073741824 +
    // 7 is 5368709127, which a 32-bit size would reduce to 1073741831.
    const Ticket ticket = build("", "", "big.ps", int64_t{5} * 1024 * 1024 * 1024 + 7);
    EXPECT_EQ(ticket.text("ProcessedFileSize"), "5368709127");
}

// A failed lookup gives unknown even when both texts are filled in. After a successful one the two
// are joined by a slash, a single one stands alone without the slash, and 网卡未启用 is used when both
// are empty.
TEST(JobTicket, NamesTheLocalAddressByWhatTheLookupFound) {
    EXPECT_EQ(localAddressText(-1, "10.0.0.2", "aa-bb-cc-dd-ee-ff"), "unknown");
    EXPECT_EQ(localAddressText(0, "10.0.0.2", "aa-bb-cc-dd-ee-ff"), "10.0.0.2/aa-bb-cc-dd-ee-ff");
    EXPECT_EQ(localAddressText(0, "10.0.0.2", ""), "10.0.0.2");
    EXPECT_EQ(localAddressText(0, "", "aa-bb-cc-dd-ee-ff"), "aa-bb-cc-dd-ee-ff");
    EXPECT_EQ(localAddressText(0, "", ""), "网卡未启用");
}

TEST(JobTicket, WriterCollectsEveryPiece) {
    // pugixml may hand a writer its output in several chunks, so write() must append, must go by
    // the given size, and must accept a size of zero.
    xml_string_writer writer;
    writer.write("<a>", 3);
    writer.write("", 0);
    writer.write("x</a>", 5);
    EXPECT_EQ(writer.result, "<a>x</a>");
}
