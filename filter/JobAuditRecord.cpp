#include "JobAuditRecord.h"

#include "Utils.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// The element's name: "monitor" and the record's fixed number.
constexpr char kElementStart[] = "[monitor@48213";

struct PrintedField {
    const char* key;
    std::string JobAuditRecord::*value;
};

// The printed fields in the order of the line (the times before the outcome); clientMac is not
// printed.
constexpr std::array<PrintedField, 15> kPrintedFields = {{
    {"jobID", &JobAuditRecord::jobID},
    {"jobName", &JobAuditRecord::jobName},
    {"deviceIp", &JobAuditRecord::deviceIp},
    {"deviceName", &JobAuditRecord::deviceName},
    {"clientIp", &JobAuditRecord::clientIp},
    {"clientName", &JobAuditRecord::clientName},
    {"paperType", &JobAuditRecord::paperType},
    {"copies", &JobAuditRecord::copies},
    {"duplex", &JobAuditRecord::duplex},
    {"color", &JobAuditRecord::color},
    {"collate", &JobAuditRecord::collate},
    {"beginTime", &JobAuditRecord::beginTime},
    {"endTime", &JobAuditRecord::endTime},
    {"result", &JobAuditRecord::result},
    {"jobInfo", &JobAuditRecord::jobInfo},
}};

// The three characters that would end a quoted value or the element early.
bool needsEscape(char c) {
    return c == '\\' || c == '"' || c == ']';
}

size_t escapedSize(const std::string& text) {
    return text.size() + static_cast<size_t>(std::count_if(text.begin(), text.end(), needsEscape));
}

void appendEscaped(std::string& line, const std::string& text) {
    for (char c : text) {
        if (needsEscape(c)) {
            line += '\\';
        }
        line += c;
    }
}

// The longest prefix of text whose escaped form takes at most budget bytes, ending between
// characters: neither an escape nor a UTF-8 sequence is split.
size_t fittingPrefix(const std::string& text, size_t budget) {
    size_t used = 0;
    size_t end = 0;
    while (end < text.size()) {
        const size_t length = utf8SequenceLength(text, end);
        const size_t cost = length + (needsEscape(text[end]) ? 1 : 0);
        if (used + cost > budget) {
            break;
        }
        used += cost;
        end += length;
    }
    return end;
}

// The record's length without its values: the element's start and end, and per value its key,
// the blank before it, "=" and the two quotation marks.
size_t frameSize() {
    size_t size = sizeof kElementStart - 1 + 2;
    for (const PrintedField& field : kPrintedFields) {
        size += std::char_traits<char>::length(field.key) + 4;
    }
    return size;
}

} // namespace

std::string formatAuditRecord(const JobAuditRecord& record) {
    std::array<std::string, kPrintedFields.size()> values;
    std::array<size_t, kPrintedFields.size()> sizes{};
    size_t total = frameSize();
    for (size_t i = 0; i < kPrintedFields.size(); ++i) {
        values[i] = oneLine(record.*kPrintedFields[i].value);
        sizes[i] = escapedSize(values[i]);
        total += sizes[i];
    }
    // Shorten the longest value first: long values are user texts and messages, while the short
    // ones (flags, times, addresses) are what an audit reader needs whole.
    while (total > kMaxAuditRecordLength) {
        const auto longest =
            static_cast<size_t>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
        const size_t excess = total - kMaxAuditRecordLength;
        const size_t budget = sizes[longest] > excess ? sizes[longest] - excess : 0;
        values[longest].resize(fittingPrefix(values[longest], budget));
        total -= sizes[longest];
        sizes[longest] = escapedSize(values[longest]);
        total += sizes[longest];
    }

    std::string line(kElementStart);
    line.reserve(total);
    for (size_t i = 0; i < kPrintedFields.size(); ++i) {
        line += ' ';
        line += kPrintedFields[i].key;
        line += "=\"";
        appendEscaped(line, values[i]);
        line += '"';
    }
    line += "] ";
    return line;
}

void printAuditRecord(JobAuditRecord record) {
    writeCupsLine("ERROR: " + formatAuditRecord(record));
}

std::string jobStateText(int exitStatus) {
    switch (exitStatus) {
    case 0:
        return "Job completed successfully";
    case 1:
        return "Job failed, use error-policy";
    case 2:
        return "Job failed, authentication required";
    case 3:
        return "Job failed, hold job";
    case 4:
        return "Job failed, stop queue";
    case 5:
        return "Job failed, cancel job";
    case 6:
        return "Job failed, retry this job later";
    case 7:
        return "Job failed, retry this job immediately";
    default:
        return "Job failed";
    }
}
