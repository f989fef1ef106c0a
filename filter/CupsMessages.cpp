#include "CupsMessages.h"

#include "Utils.h"

#include <thrift/TOutput.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// CUPS's message calls for filters and backends; libcups exports them without a public header.
extern "C" {
int _cupsLangPrintFilter(FILE* fp, const char* prefix, const char* message, ...);
int _cupsLangPrintf(FILE* fp, const char* message, ...);
}

namespace {

// libcups formats and converts the text for the job's language into a memory stream; what it made
// reaches cupsd as every other line does, through writeCupsLine, and so within cupsd's line limit.
template <class Print> void throughCupsLines(Print print) {
    char* text = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&text, &size);
    if (memory == nullptr) {
        return;
    }
    print(memory);
    std::fclose(memory);
    const std::string lines(text, size);
    std::free(text);
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = lines.find('\n', begin);
        if (end == std::string::npos) {
            end = lines.size();
        }
        writeCupsLine(lines.substr(begin, end - begin));
        begin = end + 1;
    }
}

void thriftMessage(const char* message) {
    writeCupsLine(std::string("DEBUG: QMVMON thrift: ") + (message != nullptr ? message : ""));
}

} // namespace

void routeThriftMessages() {
    apache::thrift::GlobalOutput.setOutputFunction(thriftMessage);
}

void cupsJobMessage(const std::string& text) {
    // The text is an argument, never the format: it may carry printer or exception texts.
    const std::string line = oneLine(text);
    throughCupsLines([&](FILE* out) { _cupsLangPrintFilter(out, "ERROR", "%s", line.c_str()); });
}

void cupsUsage(const std::string& programName, const char* version) {
    const std::string name = oneLine(programName);
    throughCupsLines([&](FILE* out) {
        _cupsLangPrintf(out, "qmvmon %s", version);
        _cupsLangPrintf(out, "Usage: %s job-id user title copies options [file]", name.c_str());
    });
}
