/*
 * Holds the keys and accounts that the simulator starts with and lets a JSON file replace them.
 * The constructor fills in defaults, and loadFile then overwrites only the members that the file
 * names. Hexadecimal text goes through hexArray, which fixes its length, and every password
 * becomes a digest before it is stored. An account defined by an identifier takes one step more:
 * the MD5 text of the identifier is its password, and that text is digested.
 */
#include "SimulatorSettings.h"

#include "CryptoText.h"
#include "JsonText.h"

#include <BuiltInKey.h>

#include <stdexcept>
#include <utility>

namespace {

// The system's built-in key as text, made at compile time so that it is ready before any
// constructor runs.
constexpr std::array<char, 33> builtInKeyText() {
    const char digits[] = "0123456789abcdef";
    // Room for 32 digits and a terminating zero; the zero comes from the initialisation, since the
    // loop writes only indexes 0 to 31 for a 16-byte key.
    std::array<char, 33> text{};
    for (size_t i = 0; i < qv::kBuiltInKey.size(); ++i) {
        // The high half of the byte comes first: 0x3a at index 1 puts '3' at position 2 and 'a' at
        // position 3.
        text[2 * i] = digits[qv::kBuiltInKey[i] >> 4];
        text[2 * i + 1] = digits[qv::kBuiltInKey[i] & 0x0f];
    }
    return text;
}

// kDefaultBuiltinKeyHex points into this array, so it has to live as long as the program.
constexpr std::array<char, 33> kBuiltInKeyText = builtInKeyText();

} // namespace

const char* const SimulatorSettings::kDefaultBuiltinKeyHex = kBuiltInKeyText.data();
// The check value is the encryption of eight zero bytes under the print key.
const char* const SimulatorSettings::kDefaultCheckPlaintextHex = "0000000000000000";

namespace {

// The administrators' identifiers are secrets of each deployment: these stand-ins only have the
// identifiers' form. A settings file gives the real ones.
const std::pair<const char*, const char*> kDefaultIdentifiers[] = {
    {"root", "00000000-0000-4000-8000-000000000001"},     {"secadm", "00000000-0000-4000-8000-000000000002"},
    {"auditadm", "00000000-0000-4000-8000-000000000003"}, {"logger", "00000000-0000-4000-8000-000000000004"},
    {"tester", "00000000-0000-4000-8000-000000000005"},
};

// Decodes exactly N bytes, so N = 16 needs 32 digits and N = 8 needs 16; other lengths throw. The
// name in what begins the message, which tells the user which setting is wrong.
template <size_t N> std::array<uint8_t, N> hexArray(const std::string& hex, const char* what) {
    CryptoText::Bytes bytes;
    if (!CryptoText::fromHex(hex, N, bytes)) {
        throw std::runtime_error(std::string(what) + " needs " + std::to_string(2 * N) +
                                 " hexadecimal digits");
    }
    std::array<uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Empty text counts as normal because a missing "state" member reads as null, which JsonCpp
// converts to an empty string. Other unknown words throw, so a misspelt state is not taken for
// normal.
SimulatorSettings::AccountState accountState(const std::string& text) {
    if (text.empty() || text == "normal") {
        return SimulatorSettings::AccountState::Normal;
    }
    if (text == "first") {
        return SimulatorSettings::AccountState::FirstLogin;
    }
    if (text == "expired") {
        return SimulatorSettings::AccountState::Expired;
    }
    if (text == "locked") {
        return SimulatorSettings::AccountState::Locked;
    }
    throw std::runtime_error("unknown account state \"" + text + "\" (normal, first, expired, locked)");
}

// The configuration tool sends the hexadecimal MD5 of the account's identifier as its password.
std::string identifierPassword(const std::string& identifier) {
    return CryptoText::md5Hex(identifier);
}

} // namespace

SimulatorSettings::SimulatorSettings()
    : builtinKey_(hexArray<16>(kDefaultBuiltinKeyHex, "builtinKey")),
      checkPlaintext_(hexArray<8>(kDefaultCheckPlaintextHex, "checkPlaintext")) {
    // The print filter logs in as "defaultUser" with an empty password.
    accounts_.push_back({"defaultUser", {passwordDigest("")}, AccountState::Normal});
    // These accounts store the SHA-256 of the MD5 text, not of the identifier itself, because the
    // MD5 text is what arrives as the password.
    for (const auto& entry : kDefaultIdentifiers) {
        accounts_.push_back(
            {entry.first, {passwordDigest(identifierPassword(entry.second))}, AccountState::Normal});
    }
}

// Every stored digest is made here, so a password can be matched against an account only after
// passing through the same function.
std::string SimulatorSettings::passwordDigest(const std::string& password) {
    return CryptoText::sha256Hex(password);
}

void SimulatorSettings::setBuiltinKeyHex(const std::string& hex) {
    // hexArray throws before the assignment, so bad text leaves the current key in place.
    builtinKey_ = hexArray<16>(hex, "builtinKey");
}

// Members are applied one after another, and absent ones keep their current values. If a later
// member throws, the earlier ones have already been applied.
void SimulatorSettings::loadFile(const std::string& path) {
    const Json::Value root = JsonText::readFile(path);
    if (!root.isObject()) {
        throw std::runtime_error(path + ": the settings must be a JSON object");
    }
    try {
        if (root.isMember("builtinKey")) {
            setBuiltinKeyHex(root["builtinKey"].asString());
        }
        if (root.isMember("checkPlaintext")) {
            checkPlaintext_ = hexArray<8>(root["checkPlaintext"].asString(), "checkPlaintext");
        }
        if (root.isMember("accounts")) {
            const Json::Value& list = root["accounts"];
            if (!list.isArray()) {
                throw std::runtime_error("\"accounts\" must be an array");
            }
            // Built aside and moved in at the end, so a bad entry leaves the current accounts
            // unchanged. The finished list replaces all of them, defaults included; an empty array
            // leaves no accounts.
            std::vector<Account> accounts;
            for (const Json::Value& entry : list) {
                Account account;
                account.name = entry["name"].asString();
                if (account.name.empty()) {
                    throw std::runtime_error("every account needs a \"name\"");
                }
                // The three forms add up: an entry with two "passwords", a "password" and an
                // "identifier" accepts four texts. A missing "passwords" reads as null and adds
                // nothing.
                for (const Json::Value& password : entry["passwords"]) {
                    account.passwordDigests.push_back(passwordDigest(password.asString()));
                }
                // isMember tells an absent password from an empty one: "password": "" stores the
                // digest of the empty text, while leaving the member out stores none.
                if (entry.isMember("password")) {
                    account.passwordDigests.push_back(passwordDigest(entry["password"].asString()));
                }
                if (entry.isMember("identifier")) {
                    account.passwordDigests.push_back(
                        passwordDigest(identifierPassword(entry["identifier"].asString())));
                }
                account.state = accountState(entry["state"].asString());
                accounts.push_back(std::move(account));
            }
            accounts_ = std::move(accounts);
        }
    } catch (const Json::Exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}
