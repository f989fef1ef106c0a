#include "PjlPaper.h"

#include <algorithm>
#include <cstring>

namespace {

const char* findBytes(const char* from, const char* end, const char* needle) {
    const size_t needleLen = std::strlen(needle);
    const char* found = std::search(from, end, needle, needle + needleLen);
    return found == end ? nullptr : found;
}

} // namespace

std::string findPjlPaperName(const char* block, size_t len) {
    static const char kCommand[] = "@PJL SET PAPER";
    if (block == nullptr) {
        return std::string();
    }
    const char* end = block + len;
    const char* command = findBytes(block, end, kCommand);
    if (command == nullptr || static_cast<size_t>(end - command) <= sizeof kCommand) {
        return std::string();
    }
    // The print data follows the PJL header directly, so the value ends at its own line at the latest.
    const char* value = command + sizeof kCommand; // the command's 14 characters and the "="
    const char* nextCommand = findBytes(value, end, "@PJL");
    const char* valueEnd = nextCommand != nullptr ? nextCommand : end;
    const char* p = value;
    while (p < valueEnd && static_cast<size_t>(p - value) < kMaxPjlPaperName) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            break;
        }
        ++p;
    }
    return std::string(value, p);
}
