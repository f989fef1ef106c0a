#ifndef QMVMON_FILTERSETTINGS_H
#define QMVMON_FILTERSETTINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the filter shares with every printer of the system: the 16-byte SM4 key of the control and
// command channels (which also unwraps the print key) and the account the filter logs in with.
// Read from a key=value file so that a deployment can change them without a rebuild; a missing file
// or a missing entry leaves the built-in value. A file that exists but cannot be read, or has a line
// that cannot be used, is listed in problems(): the filter then fails the job rather than print
// with values the site did not choose.
class FilterSettings {
public:
    using Key = std::array<uint8_t, 16>;

    // Names the file in place of the installed one (tests, private deployments).
    static constexpr const char* kPathVariable = "QMVMON_CONF";
    static const char* const kDefaultPath;

    FilterSettings();

    // Reads the file that QMVMON_CONF names, else kDefaultPath.
    static FilterSettings load();
    // Reads one file. Lines are "name = value"; "#" starts a comment line. Known names: builtin_key
    // (32 hexadecimal digits), account, password.
    static FilterSettings loadFrom(const std::string& path);

    const Key& builtinKey() const { return builtinKey_; }
    const std::string& account() const { return account_; }
    const std::string& password() const { return password_; }

    // Where the values came from ("built-in" or the file's path), for the log.
    const std::string& source() const { return source_; }
    // Why the file cannot be used: "cannot be read: <reason>", or one text per line that could not be
    // used (those lines keep their built-in value). Empty when the settings are sound.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    Key builtinKey_;
    std::string account_;
    std::string password_;
    std::string source_;
    std::vector<std::string> problems_;
};

#endif
