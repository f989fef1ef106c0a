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

// Shares the cut among the longest values: each value longer than a common length is cut to it,
// so no value is cut to nothing while another keeps hundreds of bytes. Long values are user texts
// and messages; the short ones (flags, times, addresses) stay whole, and are what an audit reader
// needs whole. total is the record's length and becomes at most kMaxAuditRecordLength.
template <size_t N>
void shortenToFit(std::array<std::string, N>& values, std::array<size_t, N>& sizes, size_t& total) {
    std::array<size_t, N> order{};
    for (size_t i = 0; i < N; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&sizes](size_t a, size_t b) { return sizes[a] < sizes[b]; });
    // The common length: the shorter values keep their size, the rest share what is left. It is at
    // least the values' room shared by all of them (over 50 bytes), more than a character or an
    // escape takes, so every cut value keeps some of its text.
    size_t room = kMaxAuditRecordLength - frameSize();
    size_t level = 0;
    for (size_t k = 0; k < N; ++k) {
        if (sizes[order[k]] * (N - k) > room) {
            level = room / (N - k);
            break;
        }
        room -= sizes[order[k]];
    }

    const std::array<std::string, N> whole = values;
    std::array<bool, N> cut{};
    for (size_t i = 0; i < N; ++i) {
        if (sizes[i] > level) {
            values[i].resize(fittingPrefix(values[i], level));
            total -= sizes[i];
            sizes[i] = escapedSize(values[i]);
            total += sizes[i];
            cut[i] = true;
        }
    }
    // What the common length's rounding and the cuts between characters left over goes back to the
    // values that were cut, a character at a time to each in turn, so that they stay about equal.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < N; ++i) {
            if (!cut[i] || values[i].size() == whole[i].size()) {
                continue;
            }
            const size_t next = values[i].size();
            const size_t length = utf8SequenceLength(whole[i], next);
            const size_t cost = length + (needsEscape(whole[i][next]) ? 1 : 0);
            if (total + cost <= kMaxAuditRecordLength) {
                values[i].append(whole[i], next, length);
                sizes[i] += cost;
                total += cost;
                grew = true;
            }
        }
    }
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
    if (total > kMaxAuditRecordLength) {
        shortenToFit(values, sizes, total);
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
