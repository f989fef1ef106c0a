#include "JobAuditRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

JobAuditRecord sampleRecord() {
    JobAuditRecord r;
    r.jobID = "17";
    r.jobName = "report.pdf";
    r.deviceIp = "192.168.1.20";
    r.deviceName = "Office-Laser";
    r.clientIp = "192.168.1.5";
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

std::string printed(const JobAuditRecord& record) {
    ::testing::internal::CaptureStderr();
    printAuditRecord(record);
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST(JobAuditRecord, PrintsTheExactLine) {
    EXPECT_EQ(printed(sampleRecord()),
              "ERROR: [monitor@48213 jobID=\"17\" jobName=\"report.pdf\" deviceIp=\"192.168.1.20\" "
              "deviceName=\"Office-Laser\" clientIp=\"192.168.1.5\" clientName=\"desk5\" paperType=\"A4\" "
              "copies=\"1\" duplex=\"0\" color=\"0\" collate=\"0\" beginTime=\"2026-12-13 10:00:00\" "
              "endTime=\"2026-12-13 10:00:05\" result=\"Job completed successfully\" jobInfo=\"\"] \n");
}

TEST(JobAuditRecord, UserTextsCannotStartAnotherLine) {
    JobAuditRecord record = sampleRecord();
    record.jobName = "q3.pdf\nSTATE: +cups-waiting-for-job-completed\r\nATTR: job-impressions=0";
    record.jobInfo = "job failed, \x1b[31mIOError";
    record.copies = std::string("1\0", 2);
    record.jobID = "say \"hi\""; // quotes stay as they are
    EXPECT_EQ(
        printed(record),
        "ERROR: [monitor@48213 jobID=\"say \"hi\"\" "
        "jobName=\"q3.pdf STATE: +cups-waiting-for-job-completed  ATTR: job-impressions=0\" "
        "deviceIp=\"192.168.1.20\" deviceName=\"Office-Laser\" clientIp=\"192.168.1.5\" clientName=\"desk5\" "
        "paperType=\"A4\" copies=\"1 \" duplex=\"0\" color=\"0\" collate=\"0\" "
        "beginTime=\"2026-12-13 10:00:00\" endTime=\"2026-12-13 10:00:05\" "
        "result=\"Job completed successfully\" jobInfo=\"job failed,  [31mIOError\"] \n");
}

TEST(JobAuditRecord, LongValuesAreShortenedSoTheElementStaysWhole) {
    JobAuditRecord record = sampleRecord();
    record.jobName.clear();
    for (int i = 0; i < 400; ++i) {
        record.jobName += "报"; // three bytes each
    }
    record.jobInfo = std::string(600, 'e');
    const std::string formatted = formatAuditRecord(record);
    EXPECT_LE(formatted.size(), kMaxAuditRecordLength);
    EXPECT_GE(formatted.size(), kMaxAuditRecordLength - 2) << "cut more than needed";
    EXPECT_EQ(formatted.compare(formatted.size() - 2, 2, "] "), 0);
    EXPECT_NE(formatted.find("beginTime=\"2026-12-13 10:00:00\""), std::string::npos);
    EXPECT_NE(formatted.find("result=\"Job completed successfully\""), std::string::npos);

    // The title was cut on a character boundary.
    const size_t begin = formatted.find("jobName=\"") + 9;
    const std::string name = formatted.substr(begin, formatted.find('"', begin) - begin);
    EXPECT_EQ(name.size() % 3, 0U);
    EXPECT_EQ(name.compare(0, 6, "报报"), 0);

    // A record that fits is not touched.
    JobAuditRecord fits = sampleRecord();
    EXPECT_EQ("ERROR: " + formatAuditRecord(fits) + "\n", printed(fits));
}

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
    EXPECT_EQ(jobStateText(8), "Job failed");
    EXPECT_EQ(jobStateText(-1), "Job failed");
    EXPECT_EQ(jobStateText(256), "Job failed");
}
