// The job's texts as users give them: the options argument as cupsParseOptions reads it for the
// audit fields, and the options, title, user and copies in the job ticket and the audit line. The
// ticket must stay well-formed XML and the audit line one line of bounded length whose values read
// back as they were given (shortened at most), whatever the texts.
#include "../tests/AuditRecordReader.h"
#include "CupsOptions.h"
#include "JobAuditRecord.h"
#include "JobTicket.h"
#include "Utils.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The input split at NUL bytes into options, title, user, copies and paper name.
std::vector<std::string> fields(const uint8_t* data, size_t size) {
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && texts.size() < 5) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    texts.resize(5);
    return texts;
}

const char* valueOr(const char* value, const char* fallback) {
    return value != nullptr ? value : fallback;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> texts = fields(data, size);
    const std::string& options = texts[0];

    // The audit fields, read as the final record reads them.
    const CupsOptions parsed(options);
    JobAuditRecord record;
    record.jobID = "7";
    record.jobName = texts[1];
    record.copies = texts[3];
    record.paperType = valueOr(parsed.get("PageSize"), "A4");
    record.color = parsed.contains("ColorModel", "RGB") || parsed.contains("ColorModel", "CMYK") ? "1" : "0";
    record.duplex =
        parsed.contains("Duplex", "DuplexNoTumble") || parsed.contains("Duplex", "DuplexTumble") ? "1" : "0";
    record.collate = parsed.get("Collate") != nullptr ? "1" : "0";
    record.jobInfo = valueOr(parsed.get("job-name"), "");
    const std::string line = formatAuditRecord(record);
    if (line.size() > kMaxAuditRecordLength || line.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    const std::optional<ReadAuditRecord> read = readAuditRecord(line);
    if (!read || read->rest != " " || read->params.size() != 15) {
        std::abort();
    }
    const std::pair<const char*, const std::string*> given[] = {{"jobName", &record.jobName},
                                                                {"paperType", &record.paperType},
                                                                {"copies", &record.copies},
                                                                {"jobInfo", &record.jobInfo}};
    for (const auto& [key, value] : given) {
        const auto found = std::find_if(read->params.begin(), read->params.end(),
                                        [key = key](const auto& param) { return param.first == key; });
        if (found == read->params.end() ||
            oneLine(*value).compare(0, found->second.size(), found->second) != 0) {
            std::abort();
        }
    }

    const std::string ticket =
        buildJobTicket(static_cast<int64_t>(size), texts[3], texts[2], "7", texts[1], kPrintServerNetwork,
                       9100, "queue", "driver", texts[4], options);
    pugi::xml_document document;
    if (!document.load_buffer(ticket.data(), ticket.size()) || !document.child("Attribute")) {
        std::abort();
    }
    return 0;
}
