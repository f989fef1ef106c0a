#include "VersionCheck.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_';
}

// One number: a lone digit or digits without a leading zero. Leaves pos after it.
bool readNumber(const std::string& text, size_t& pos, std::string& number) {
    const size_t begin = pos;
    while (pos < text.size() && isDigit(text[pos])) {
        ++pos;
    }
    number = text.substr(begin, pos - begin);
    return !number.empty() && (number.size() == 1 || number[0] != '0');
}

// Numbers of any length compare without overflow: no leading zeros, so the longer one is larger.
int compareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

} // namespace

// A hand-written matcher rather than std::regex: the printer sends the text, and libstdc++'s
// recursive matcher can exhaust the stack on a long tail.
int checkSystemVersion(const std::string& serverVersion) {
    const std::string& text = serverVersion;
    size_t pos = 0;
    while (pos < text.size() && isNameChar(text[pos])) {
        ++pos;
    }
    if (pos >= text.size() || text[pos] != '-') {
        return 1;
    }
    ++pos;

    std::string parts[3];
    for (int i = 0; i < 3; ++i) {
        if (!readNumber(text, pos, parts[i])) {
            return 1;
        }
        const char expected = i < 2 ? '.' : '-';
        if (pos >= text.size() || text[pos] != expected) {
            return 1;
        }
        ++pos;
    }
    // The build number needs one digit; whatever follows it (more digits included) is the free tail.
    if (pos >= text.size() || !isDigit(text[pos])) {
        return 1;
    }
    if (text.find_first_of("\r\n", pos) != std::string::npos) {
        return 1;
    }

    for (int i = 0; i < 3; ++i) {
        const int order = compareNumbers(parts[i], std::to_string(kInBandSystemVersion[i]));
        if (order != 0) {
            return order < 0 ? 1 : 0;
        }
    }
    return 0;
}
