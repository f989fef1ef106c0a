/*
 * Turns a small text file into the key and login values the filter runs with. Loading starts from
 * an object holding the built-in values, reads the file whole, then overwrites one value per
 * usable line. A line that cannot be used adds a problem text and parsing goes on, so one pass
 * reports them all. Nothing is thrown here for a bad line: the caller has to look at problems()
 * before using the values.
 */
#include "FilterSettings.h"

#include "Utils.h"

#include <BuiltInKey.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#ifndef QMVMON_DEFAULT_CONF
#define QMVMON_DEFAULT_CONF "/etc/qvprint/qmvmon.conf"
#endif

const char* const FilterSettings::kDefaultPath = QMVMON_DEFAULT_CONF;

namespace {

std::string trimmed(const std::string& text) {
    // "\r" is in the set because getline leaves it on lines that end in CRLF. For " a b\r" begin
    // is 1 and end is 3, so three characters, "a b", remain.
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return std::string();
    }
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool isHexText(const std::string& text) {
    // True for an empty text as well; the caller's length check rules that out.
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

FilterSettings::Key keyFromHex(const std::string& hex) {
    FilterSettings::Key key{};
    // The key holds 16 bytes, two digits each, so the caller must have checked for exactly 32
    // digits first.
    hexToBytes(hex.c_str(), key.data(), nullptr);
    return key;
}

// The whole file, or false with errno set. A missing file is told apart by ENOENT.
bool readWholeFile(const std::string& path, std::string& text) {
    // The deleter does not run on a null pointer, so a failed fopen never reaches fclose.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        return false;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, count);
    }
    // A folder opens but fails its first read (EISDIR).
    return std::ferror(file.get()) == 0;
}

} // namespace

FilterSettings::FilterSettings()
    : builtinKey_(qv::kBuiltInKey), account_("defaultUser"), password_(), source_("built-in") {}

FilterSettings FilterSettings::load() {
    const char* path = std::getenv(kPathVariable);
    // A variable set to an empty text counts as not set.
    return loadFrom(path != nullptr && *path != '\0' ? path : kDefaultPath);
}

FilterSettings FilterSettings::loadFrom(const std::string& path) {
    FilterSettings settings;
    std::string text;
    // Cleared so that a stale ENOENT cannot pass for a missing file; if the failure sets no errno,
    // EIO is reported below.
    errno = 0;
    if (!readWholeFile(path, text)) {
        if (errno == ENOENT) {
            return settings;
        }
        // A site's key that cannot be read must not quietly turn into the built-in one.
        settings.source_ = path;
        settings.problems_.push_back(std::string("cannot be read: ") +
                                     std::strerror(errno != 0 ? errno : EIO));
        return settings;
    }
    settings.source_ = path;
    std::istringstream file(text);
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        // Only the first "=" splits the line: "password = a=b" gives the value "a=b".
        const size_t equals = text.find('=');
        const std::string where = "line " + std::to_string(number);
        if (equals == std::string::npos) {
            settings.problems_.push_back(where + ": no \"=\"");
            continue;
        }
        const std::string name = trimmed(text.substr(0, equals));
        const std::string value = trimmed(text.substr(equals + 1));
        if (name == "builtin_key") {
            if (value.size() != 32 || !isHexText(value)) {
                // The value is a secret: the message names the line, never its content.
                settings.problems_.push_back(where + ": builtin_key needs 32 hexadecimal digits");
                continue;
            }
            // When a name is repeated, the last usable line wins.
            settings.builtinKey_ = keyFromHex(value);
        } else if (name == "account") {
            if (value.empty()) {
                settings.problems_.push_back(where + ": account is empty");
                continue;
            }
            settings.account_ = value;
        } else if (name == "password") {
            // An empty value is accepted here, unlike for the account.
            settings.password_ = value;
        } else {
            // Any user reads the message as the queue's: a mistyped line may hold a secret.
            settings.problems_.push_back(where + ": unknown setting");
        }
    }
    return settings;
}
