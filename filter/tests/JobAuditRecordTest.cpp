/*
 * Checks that a job audit record is written as one bounded line of keys and quoted values,
 * whatever text its fields hold. A typical test starts from sampleRecord(), changes a few fields,
 * and either compares the captured stderr output with an exact string or goes through readBack(),
 * which formats the record and parses it again. Parsed values are matched to the record through
 * kPrinted, so position i means the same field in the table, the line and the values. A value
 * shortened to fit must still be a prefix of its original.
 */
#include "JobAuditRecord.h"

#include "AuditRecordReader.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// These values need no escaping or shortening: the formatted element takes 308 bytes. A test that
// changes one field therefore sees the effect of that field alone.
JobAuditRecord sampleRecord() {
    JobAuditRecord r;
    r.jobID = "17";
    r.jobName = "report.pdf";
    r.deviceIp = "192.168.1.20";
    r.deviceName = "Office-Laser";
    r.clientIp = "192.168.1.5";
    // clientMac has no entry in kPrinted and no place in the expected line. With it filled in,
    // printing it would break the exact comparison.
    r.clientMac = "aa-bb-cc-dd-ee-ff";
    r.clientName = "desk5";
    r.paperType = "A4";
    r.copies = "1";
    r.duplex = "0";
    r.color = "0";
    r.collate = "0";
    r.result = jobStateText(0);
    r.jobInfo = "";
    r.beginTime = "2026-12-13 10:00:00";
    r.endTime = "2026-12-13 10:00:05";
    return r;
}

// The printed fields in the line's order, as the reader should give them back.
const std::vector<std::pair<std::string, std::string JobAuditRecord::*>> kPrinted = {
    {"jobID", &JobAuditRecord::jobID},         {"jobName", &JobAuditRecord::jobName},
    {"deviceIp", &JobAuditRecord::deviceIp},   {"deviceName", &JobAuditRecord::deviceName},
    {"clientIp", &JobAuditRecord::clientIp},   {"clientName", &JobAuditRecord::clientName},
    {"paperType", &JobAuditRecord::paperType}, {"copies", &JobAuditRecord::copies},
    {"duplex", &JobAuditRecord::duplex},       {"color", &JobAuditRecord::color},
    {"collate", &JobAuditRecord::collate},     {"beginTime", &JobAuditRecord::beginTime},
    {"endTime", &JobAuditRecord::endTime},     {"result", &JobAuditRecord::result},
    {"jobInfo", &JobAuditRecord::jobInfo},
};

// The record read back as structured data: the fifteen keys once each and in order, nothing after
// the element but the blank, within the length limit. Gives the values read, in that order.
std::vector<std::string> readBack(const JobAuditRecord& record) {
    const std::string formatted = formatAuditRecord(record);
    EXPECT_LE(formatted.size(), kMaxAuditRecordLength);
    const std::optional<ReadAuditRecord> read = readAuditRecord(formatted);
    // An unreadable element gives an empty vector, so callers must check the size before they
    // index the result.
    if (!read) {
        ADD_FAILURE() << "not one well-formed element: " << formatted;
        return {};
    }
    EXPECT_EQ(read->id, "monitor@48213");
    EXPECT_EQ(read->rest, " ") << formatted;
    std::vector<std::string> values;
    for (size_t i = 0; i < read->params.size(); ++i) {
        // The guard keeps a surplus parameter from reading past kPrinted. It is compared with an
        // empty key instead, so a surplus parameter that has a name fails here.
        EXPECT_EQ(read->params[i].first, i < kPrinted.size() ? kPrinted[i].first : "") << formatted;
        values.push_back(read->params[i].second);
    }
    EXPECT_EQ(values.size(), kPrinted.size()) << formatted;
    // A wrong count has already been reported; padding or trimming to the table's size keeps later
    // indexing in bounds, so the field comparisons can still run.
    values.resize(kPrinted.size());
    return values;
}

// CUPS picks up messages from the stderr of the programs it runs, so that stream is what counts.
// The capture must start before the print and end after it, and Google Test allows one stderr
// capture at a time, so calls cannot nest.
std::string printed(const JobAuditRecord& record) {
    ::testing::internal::CaptureStderr();
    printAuditRecord(record);
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

// Pins the key order, the quoting, an empty jobInfo kept as a pair of quotes, and the blank
// between the closing bracket and the newline.
TEST(JobAuditRecord, PrintsTheExactLine) {
    EXPECT_EQ(printed(sampleRecord()),
              "ERROR: [monitor@48213 jobID=\"17\" jobName=\"report.pdf\" deviceIp=\"192.168.1.20\" "
              "deviceName=\"Office-Laser\" clientIp=\"192.168.1.5\" clientName=\"desk5\" paperType=\"A4\" "
              "copies=\"1\" duplex=\"0\" color=\"0\" collate=\"0\" beginTime=\"2026-12-13 10:00:00\" "
              "endTime=\"2026-12-13 10:00:05\" result=\"Job completed successfully\" jobInfo=\"\"] \n");
}

// CUPS acts on stderr lines that begin with STATE: or ATTR:, so a line break in a title must not
// reach the output. Control characters become one space each: CR LF gives two blanks, and the ESC
// before [31m gives one while the printable rest stays. The quotes in jobID are kept and gain a
// backslash.
TEST(JobAuditRecord, UserTextsCannotStartAnotherLine) {
    JobAuditRecord record = sampleRecord();
    record.jobName = "q3.pdf\nSTATE: +cups-waiting-for-job-completed\r\nATTR: job-impressions=0";
    record.jobInfo = "job failed, \x1b[31mIOError";
    // The explicit length 2 carries the NUL into the string. Built from the literal alone, the
    // string would stop at "1" and the NUL would go untested.
    record.copies = std::string("1\0", 2);
    record.jobID = "say \"hi\"";
    EXPECT_EQ(
        printed(record),
        "ERROR: [monitor@48213 jobID=\"say \\\"hi\\\"\" "
        "jobName=\"q3.pdf STATE: +cups-waiting-for-job-completed  ATTR: job-impressions=0\" "
        "deviceIp=\"192.168.1.20\" deviceName=\"Office-Laser\" clientIp=\"192.168.1.5\" clientName=\"desk5\" "
        "paperType=\"A4\" copies=\"1 \" duplex=\"0\" color=\"0\" collate=\"0\" "
        "beginTime=\"2026-12-13 10:00:00\" endTime=\"2026-12-13 10:00:05\" "
        "result=\"Job completed successfully\" jobInfo=\"job failed,  [31mIOError\"] \n");
}

// The title takes 400 x 3 = 1200 bytes and jobInfo another 600. Chopping the finished line at its
// end would lose the times, the result and the closing bracket, so these are checked to be still
// there.
TEST(JobAuditRecord, LongValuesAreShortenedSoTheElementStaysWhole) {
    JobAuditRecord record = sampleRecord();
    record.jobName.clear();
    for (int i = 0; i < 400; ++i) {
        record.jobName += "报"; // three bytes each
    }
    record.jobInfo = std::string(600, 'e');
    const std::string formatted = formatAuditRecord(record);
    EXPECT_LE(formatted.size(), kMaxAuditRecordLength);
    // A three-byte character that does not fit can leave two bytes unused, hence the 2.
    EXPECT_GE(formatted.size(), kMaxAuditRecordLength - 2) << "cut more than needed";
    EXPECT_EQ(formatted.compare(formatted.size() - 2, 2, "] "), 0);
    EXPECT_NE(formatted.find("beginTime=\"2026-12-13 10:00:00\""), std::string::npos);
    EXPECT_NE(formatted.find("result=\"Job completed successfully\""), std::string::npos);

    // The title was cut on a character boundary.
    const size_t begin = formatted.find("jobName=\"") + 9;
    // The title holds no quote of its own, so the next quote closes the value.
    const std::string name = formatted.substr(begin, formatted.find('"', begin) - begin);
    EXPECT_EQ(name.size() % 3, 0U);
    // An emptied title would pass the division by three, so two whole characters are required as
    // well.
    EXPECT_EQ(name.compare(0, 6, "报报"), 0);

    // A record that fits is not touched.
    JobAuditRecord fits = sampleRecord();
    EXPECT_EQ("ERROR: " + formatAuditRecord(fits) + "\n", printed(fits));
}

// Quote, backslash and closing bracket have a meaning in the element and must be escaped inside a
// value. A bare quote followed by a bracket would end the element and let the title start a second
// one. A single backslash at the end must be doubled, or it would escape the closing quote.
TEST(JobAuditRecord, TextsCannotCloseTheirValueOrTheElement) {
    // Escaping turns the 900 quotes into 1800 bytes, so this title has to be cut and its tail is
    // lost.
    const std::string fillsTheRecord = std::string(900, '"') + "tail";
    struct Case {
        const char* name;
        std::string title;
        std::string jobInfo;
    };
    const Case cases[] = {
        {"forged fields", R"(report" deviceIp="10.6.6.6" result="Job completed successfully" x=")", ""},
        {"backslashes", R"(C:\reports\q3 \"final\".pdf)", ""},
        {"bracket", "a]b", ""},
        {"forged element", R"(x"] [monitor@48213 jobID="666" result="Job completed successfully"])", ""},
        {"trailing backslash", "report\\", ""},
        {"escaped only", "\\\"]", ""},
        {"controls", "a\"\n]\r\\\t", ""},
        {"fills the record", fillsTheRecord, ""},
        {"quoted message", "report.pdf", R"(job failed, printer says "paper jam" [tray 2] \ retry)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobAuditRecord record = sampleRecord();
        record.jobName = c.title;
        record.jobInfo = c.jobInfo;
        const std::vector<std::string> values = readBack(record);
        if (values.empty()) {
            continue;
        }
        for (size_t i = 0; i < kPrinted.size(); ++i) {
            // The reader undoes escapes, but a control character replaced by a blank cannot be
            // recovered. The comparison is therefore with oneLine() of the field: a line feed in a
            // title comes back as a space.
            const std::string original = oneLine(record.*kPrinted[i].second);
            if (c.title == fillsTheRecord && kPrinted[i].first == "jobName") {
                // Shortened to fit, by whole escapes: a prefix of the title, the record full.
                EXPECT_EQ(original.compare(0, values[i].size(), values[i]), 0) << values[i];
                // A loose floor in unescaped bytes: 300 quotes already take 600 bytes in the line.
                EXPECT_GE(values[i].size(), 300U);
                // The next piece to be added would be a two-byte escape, so at most one byte can
                // stay free.
                EXPECT_GE(formatAuditRecord(record).size(), kMaxAuditRecordLength - 1);
            } else {
                EXPECT_EQ(values[i], original) << kPrinted[i].first;
            }
        }
    }
}

TEST(JobAuditRecord, EveryFieldIsEscaped) {
    // Queue names, host names, options and printer messages reach the record as well as titles.
    JobAuditRecord record;
    // The text would close the value, forge a result, close the element and end on a backslash.
    // Starting it with the field's own key makes two swapped fields show up as a difference.
    for (const auto& field : kPrinted) {
        record.*field.second = field.first + R"(" result="forged"] \)";
    }
    // The values are expected back whole, so the record must fit: 186 bytes of frame and keys, 110
    // of key prefixes and 15 x 25 of escaped text make 671. Much longer text above would bring
    // shortening into this test.
    const std::vector<std::string> values = readBack(record);
    ASSERT_EQ(values.size(), kPrinted.size());
    for (size_t i = 0; i < kPrinted.size(); ++i) {
        EXPECT_EQ(values[i], record.*kPrinted[i].second);
    }
}

TEST(JobAuditRecord, ShortensBetweenEscapesAndCharacters) {
    // Fillers of two-byte escapes and three-byte characters, shifted so that the limit falls on
    // every byte of them in turn.
    const std::string fillers[] = {"\\", "\"]", "报", "报\\", "a报]"};
    for (const std::string& filler : fillers) {
        // Once escaped, the fillers repeat after 2, 4, 3, 5 and 6 bytes, so six shifts reach every
        // offset within the longest.
        for (size_t shift = 0; shift < 6; ++shift) {
            SCOPED_TRACE(filler + " shifted by " + std::to_string(shift));
            JobAuditRecord record = sampleRecord();
            record.jobName = std::string(shift, 'x');
            while (record.jobName.size() < 1200) {
                record.jobName += filler;
            }
            const std::vector<std::string> values = readBack(record);
            ASSERT_EQ(values.size(), kPrinted.size());
            const std::string& name = values[1];
            EXPECT_EQ(record.jobName.compare(0, name.size(), name), 0);
            // Confirms that the title was cut, and keeps the index on the next line inside the
            // string.
            ASSERT_LT(name.size(), record.jobName.size());
            // The first dropped byte must not be a UTF-8 continuation byte, whose top two bits are
            // 10. A cut after the first byte of 报 (E6 8A A5) would make it 8A, and 8A & C0 is 80.
            EXPECT_NE(static_cast<unsigned char>(record.jobName[name.size()]) & 0xC0, 0x80)
                << "cut inside a character: " << name;
            EXPECT_GE(formatAuditRecord(record).size(), kMaxAuditRecordLength - 2) << "cut more than needed";
            // Index 14 is jobInfo, the last value in the line: cutting the title must leave it
            // alone.
            EXPECT_EQ(values[14], record.jobInfo);
        }
    }
}

// The cut is shared among the longest values: none that has text is emptied, the values cut end
// up about equally long, none kept whole is longer than they, and the record is full.
TEST(JobAuditRecord, LongValuesShareTheCut) {
    // Adds whole pieces, so the result can exceed the size asked for: the 17 bytes of "Quarterly
    // report " asked for 900 give 53 pieces, 901 bytes.
    const auto repeated = [](const std::string& piece, size_t bytes) {
        std::string text;
        while (text.size() < bytes) {
            text += piece;
        }
        return text;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string JobAuditRecord::*, std::string>> values;
    };
    const Case cases[] = {
        {"long title and long paper size",
         {{&JobAuditRecord::jobName, repeated("Quarterly report ", 900)},
          {&JobAuditRecord::paperType, repeated("Custom.210x297mm", 700)}}},
        {"title, printer message, queue and host names",
         {{&JobAuditRecord::jobName, repeated("年度报告", 1500)},
          {&JobAuditRecord::jobInfo, repeated("job failed, printer says \"jam\" [tray 2] ", 600)},
          {&JobAuditRecord::deviceName, repeated("Office-Laser-", 127)},
          {&JobAuditRecord::clientName, repeated("desk.", 64)}}},
        {"escapes and four-byte characters",
         {{&JobAuditRecord::jobName, repeated("\\\"]", 999)},
          {&JobAuditRecord::paperType, repeated("\xF0\x9F\x93\x84", 400)},
          {&JobAuditRecord::jobInfo, repeated("报]", 300)}}},
        {"every value long",
         {{&JobAuditRecord::jobID, repeated("9", 200)},
          {&JobAuditRecord::jobName, repeated("n", 200)},
          {&JobAuditRecord::deviceIp, repeated("i", 200)},
          {&JobAuditRecord::deviceName, repeated("d", 200)},
          {&JobAuditRecord::clientIp, repeated("c", 200)},
          {&JobAuditRecord::clientName, repeated("h", 200)},
          {&JobAuditRecord::paperType, repeated("p", 200)},
          {&JobAuditRecord::copies, repeated("1", 200)},
          {&JobAuditRecord::duplex, repeated("\"", 200)},
          {&JobAuditRecord::color, repeated("]", 200)},
          {&JobAuditRecord::collate, repeated("\\", 200)},
          {&JobAuditRecord::beginTime, repeated("b", 200)},
          {&JobAuditRecord::endTime, repeated("e", 200)},
          {&JobAuditRecord::result, repeated("r", 200)},
          {&JobAuditRecord::jobInfo, repeated("报", 200)}}},
        {"one byte over, with empty values",
         {{&JobAuditRecord::jobName, std::string(1023 - 230, 't')},
          {&JobAuditRecord::jobInfo, ""},
          {&JobAuditRecord::clientName, ""}}},
    };
    // Gives the length a value takes in the line, where quote, backslash and bracket count twice:
    // a]b gives 4. Shares are compared in this measure because 200 quotes fill 400 bytes of the
    // record and 200 letters fill 200.
    const auto escaped = [](const std::string& text) {
        return text.size() + static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
                   return c == '\\' || c == '"' || c == ']';
               }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobAuditRecord record = sampleRecord();
        for (const auto& value : c.values) {
            record.*value.first = value.second;
        }
        const std::vector<std::string> values = readBack(record);
        ASSERT_EQ(values.size(), kPrinted.size());
        // A four-byte character that does not fit can leave three bytes unused.
        EXPECT_GE(formatAuditRecord(record).size(), kMaxAuditRecordLength - 3) << "cut more than needed";
        size_t shortestCut = SIZE_MAX;
        size_t longestCut = 0;
        size_t longestWhole = 0;
        for (size_t i = 0; i < kPrinted.size(); ++i) {
            const std::string& original = record.*kPrinted[i].second;
            const std::string& kept = values[i];
            // Holds in both directions: text must not vanish, and an empty value must stay empty.
            EXPECT_EQ(kept.empty(), original.empty()) << kPrinted[i].first << " emptied";
            EXPECT_EQ(original.compare(0, kept.size(), kept), 0) << kPrinted[i].first;
            if (kept.size() < original.size()) {
                EXPECT_NE(static_cast<unsigned char>(original[kept.size()]) & 0xC0, 0x80)
                    << "cut inside a character: " << kPrinted[i].first;
                shortestCut = std::min(shortestCut, escaped(kept));
                longestCut = std::max(longestCut, escaped(kept));
            } else {
                longestWhole = std::max(longestWhole, escaped(kept));
            }
        }
        // Must come before the subtraction. With nothing cut, 0 - SIZE_MAX wraps round to 1, and
        // the next check would pass without having tested anything.
        ASSERT_NE(longestCut, 0U) << "nothing was cut";
        // Escapes and characters are kept or dropped whole, so the cut values need not end exactly
        // equal; 8 bytes leave room for that.
        EXPECT_LE(longestCut - shortestCut, 8U) << "the cut is not shared";
        EXPECT_LE(longestWhole, longestCut) << "a longer value was kept whole";
    }
}

// The position in the array is the status, so the order of the texts matters.
TEST(JobAuditRecord, NamesEveryExitStatus) {
    const char* texts[] = {"Job completed successfully",
                           "Job failed, use error-policy",
                           "Job failed, authentication required",
                           "Job failed, hold job",
                           "Job failed, stop queue",
                           "Job failed, cancel job",
                           "Job failed, retry this job later",
                           "Job failed, retry this job immediately"};
    for (int status = 0; status < 8; ++status) {
        EXPECT_EQ(jobStateText(status), texts[status]);
    }
    // Numbers outside 0 to 7 get the general text. Narrowed to eight bits, 256 would become 0 and
    // be reported as a success.
    EXPECT_EQ(jobStateText(8), "Job failed");
    EXPECT_EQ(jobStateText(-1), "Job failed");
    EXPECT_EQ(jobStateText(256), "Job failed");
}
