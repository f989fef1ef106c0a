#ifndef QMVMON_JOBAUDITRECORD_H
#define QMVMON_JOBAUDITRECORD_H

#include <string>

// The sixteen texts of the audit line every filter run ends with.
struct JobAuditRecord {
    std::string jobID;
    std::string jobName;
    std::string deviceIp;
    std::string deviceName;
    std::string clientIp;
    std::string clientMac; // kept, not printed
    std::string clientName;
    std::string paperType;
    std::string copies;
    std::string duplex;
    std::string color;
    std::string collate;
    std::string result;
    std::string jobInfo;
    std::string beginTime;
    std::string endTime;
};

// Longest formatted record (the line without "ERROR: " and the line break).
constexpr size_t kMaxAuditRecordLength = 1023;

// The bracketed record: "[monitor@48213 jobID=\"...\" ... jobInfo=\"...\"] ", an RFC 5424
// structured-data element. Control characters in the values become blanks, so a value cannot end
// the line; then each value is escaped as RFC 5424 escapes a parameter value ('\\' before every
// '\\', '"' and ']'), so no value can close its quotes or the element and add fields of its own.
// When the record would exceed kMaxAuditRecordLength the cut is shared among the longest values:
// each value longer than a common length is shortened to about that length, the shorter ones stay
// whole, and no value that has text loses all of it. Each cut falls between characters: never
// inside an escape or a UTF-8 sequence.
std::string formatAuditRecord(const JobAuditRecord& record);

// Writes "ERROR: " + formatAuditRecord(record) + "\n" to standard error in one write.
void printAuditRecord(JobAuditRecord record);

// The outcome text of a CUPS backend exit status ("Job completed successfully", ...).
std::string jobStateText(int exitStatus);

#endif
