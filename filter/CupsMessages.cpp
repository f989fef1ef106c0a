#include "CupsMessages.h"

#include "Utils.h"

#include <cstdio>

// CUPS's message calls for filters and backends; libcups exports them without a public header.
extern "C" {
int _cupsLangPrintFilter(FILE* fp, const char* prefix, const char* message, ...);
int _cupsLangPrintf(FILE* fp, const char* message, ...);
}

void cupsJobMessage(const std::string& text) {
    // The text is an argument, never the format: it may carry printer or exception texts.
    _cupsLangPrintFilter(stderr, "ERROR", "%s", oneLine(text).c_str());
}

void cupsUsage(const std::string& programName, const char* version) {
    _cupsLangPrintf(stderr, "qmvmon %s", version);
    _cupsLangPrintf(stderr, "Usage: %s job-id user title copies options [file]",
                    oneLine(programName).c_str());
}
