#ifndef PRINTERSIM_SIMULATORSETTINGS_H
#define PRINTERSIM_SIMULATORSETTINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the simulated printer shares with the system's programs: the built-in SM4 key, the 8 bytes
// behind the print key's check value, and the built-in accounts. Defaults are the system's values;
// a JSON settings file replaces any of them (see README.md).
class SimulatorSettings {
public:
    using Key = std::array<uint8_t, 16>;
    using CheckPlaintext = std::array<uint8_t, 8>;

    enum class AccountState { Normal, FirstLogin, Expired, Locked };

    struct Account {
        std::string name;
        // SHA-256 (hex) of every password text the account accepts; the texts themselves are not kept.
        std::vector<std::string> passwordDigests;
        AccountState state = AccountState::Normal;
    };

    static const char* const kDefaultBuiltinKeyHex;
    static const char* const kDefaultCheckPlaintextHex;

    SimulatorSettings();

    // Reads a settings file over the defaults; throws std::runtime_error with a message for the user.
    void loadFile(const std::string& path);
    // Throws std::runtime_error unless the text is 32 hexadecimal digits.
    void setBuiltinKeyHex(const std::string& hex);

    const Key& builtinKey() const { return builtinKey_; }
    const CheckPlaintext& checkPlaintext() const { return checkPlaintext_; }
    const std::vector<Account>& accounts() const { return accounts_; }

    static std::string passwordDigest(const std::string& password);

private:
    Key builtinKey_{};
    CheckPlaintext checkPlaintext_{};
    std::vector<Account> accounts_;
};

#endif
