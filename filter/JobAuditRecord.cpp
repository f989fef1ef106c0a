#include "JobAuditRecord.h"

#include "Utils.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kAuditMessageId = 48213;

std::string render(const JobAuditRecord& r) {
    const std::string* const values[] = {&r.jobID,      &r.jobName,   &r.deviceIp, &r.deviceName, &r.clientIp,
                                         &r.clientName, &r.paperType, &r.copies,   &r.duplex,     &r.color,
                                         &r.collate,    &r.beginTime, &r.endTime,  &r.result,     &r.jobInfo};
    static const char* const keys[] = {"jobID",      "jobName",   "deviceIp", "deviceName", "clientIp",
                                       "clientName", "paperType", "copies",   "duplex",     "color",
                                       "collate",    "beginTime", "endTime",  "result",     "jobInfo"};
    std::string line = "[monitor@" + std::to_string(kAuditMessageId);
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        line += ' ';
        line += keys[i];
        line += "=\"";
        line += *values[i];
        line += '"';
    }
    line += "] ";
    return line;
}

// Cuts text to at most maxBytes without splitting a UTF-8 sequence.
void cutUtf8(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return;
    }
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

} // namespace

std::string formatAuditRecord(const JobAuditRecord& record) {
    JobAuditRecord safe = record;
    std::string* const fields[] = {&safe.jobID,    &safe.jobName,    &safe.deviceIp,  &safe.deviceName,
                                   &safe.clientIp, &safe.clientName, &safe.paperType, &safe.copies,
                                   &safe.duplex,   &safe.color,      &safe.collate,   &safe.result,
                                   &safe.jobInfo,  &safe.beginTime,  &safe.endTime};
    for (std::string* field : fields) {
        *field = oneLine(*field);
    }
    std::string line = render(safe);
    // Shorten the longest value first: long values are user texts and messages, while the short
    // ones (flags, times, addresses) are what an audit reader needs whole.
    while (line.size() > kMaxAuditRecordLength) {
        std::string* longest = *std::max_element(
            std::begin(fields), std::end(fields),
            [](const std::string* a, const std::string* b) { return a->size() < b->size(); });
        const size_t excess = line.size() - kMaxAuditRecordLength;
        const size_t before = longest->size();
        cutUtf8(*longest, before > excess ? before - excess : 0);
        if (longest->size() == before) {
            longest->clear();
        }
        line = render(safe);
    }
    return line;
}

void printAuditRecord(JobAuditRecord record) {
    logLine("ERROR: %s\n", formatAuditRecord(record).c_str());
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
