#ifndef QMVMON_TESTS_AUDITRECORDREADER_H
#define QMVMON_TESTS_AUDITRECORDREADER_H

// Reads an audit record back as a log collector reads RFC 5424 structured data, strictly: a '"',
// '\' or ']' inside a value must be escaped, and no other character may be.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ReadAuditRecord {
    std::string id; // "monitor@48213"
    std::vector<std::pair<std::string, std::string>> params;
    std::string rest; // what follows the closing ']'
};

// The element at the start of text, or nothing when it is not well-formed.
inline std::optional<ReadAuditRecord> readAuditRecord(const std::string& text) {
    const auto isNameChar = [](char c) { return c > ' ' && c < 0x7F && c != '=' && c != ']' && c != '"'; };
    ReadAuditRecord record;
    size_t at = 0;
    if (text.empty() || text[at++] != '[') {
        return std::nullopt;
    }
    while (at < text.size() && isNameChar(text[at])) {
        record.id += text[at++];
    }
    if (record.id.empty()) {
        return std::nullopt;
    }
    while (at < text.size() && text[at] == ' ') {
        ++at;
        std::string name;
        while (at < text.size() && isNameChar(text[at])) {
            name += text[at++];
        }
        if (name.empty() || text.compare(at, 2, "=\"") != 0) {
            return std::nullopt;
        }
        at += 2;
        std::string value;
        for (;; ++at) {
            if (at >= text.size() || text[at] == ']') {
                return std::nullopt;
            }
            if (text[at] == '"') {
                break;
            }
            if (text[at] == '\\') {
                ++at;
                if (at >= text.size() || (text[at] != '\\' && text[at] != '"' && text[at] != ']')) {
                    return std::nullopt;
                }
            }
            value += text[at];
        }
        ++at;
        record.params.emplace_back(std::move(name), std::move(value));
    }
    if (at >= text.size() || text[at] != ']') {
        return std::nullopt;
    }
    record.rest = text.substr(at + 1);
    return record;
}

#endif
