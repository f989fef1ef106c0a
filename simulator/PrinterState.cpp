/*
 * Holds what the simulated printer knows: accounts, sessions, the print key, a JSON tree of
 * settings and logs, and the print jobs, whose data goes to a JobStore. Requests arrive as plain
 * values or JSON text, and most are answered with a result code. Methods reached from outside take
 * mutex_ once, while helpers such as modeLocked() and closeJob() run with it already held.
 * Settings text is parsed and checked before the tree is changed, so a refused request leaves the
 * settings as they were. A factory reset rebuilds the tree from the defaults and the scenario.
 */
#include "PrinterState.h"

#include "CryptoText.h"
#include "JsonText.h"
#include "Sm4Cipher.h"

#include "Model_types.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <stdexcept>

using qv::rpc::model::JobStatus;
using qv::rpc::model::ModuleType;
using qv::rpc::model::PrinterError;
using qv::rpc::model::PrinterStatus;
using qv::rpc::model::ResultCode;

namespace {

const char* const kPrintChannelName = "printPrivateChannel";
// importTable() accepts these two names only, whatever further tables a scenario has added.
const char* const kKnownTables[] = {"firewall", "scanFolder"};
const std::string kTrayMargins[] = {"stdInputTrayTopMargin", "stdInputTrayLeftMargin", "mpInputTrayTopMargin",
                                    "mpInputTrayLeftMargin"};
// The member that dates a row, indexed by log type 0 to 3. A job row, type 1, is dated by its
// beginTime, not by when the job ended.
const char* const kLogTimeKeys[] = {"operTime", "beginTime", "operTime", "errorTime"};
constexpr int kLogTypes = 4;

// "yyyy-MM-dd HH:mm:ss" in UTC: the printer's clock, its log rows and what the programs send.
std::string formatUtc(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    // The text takes 19 characters and the terminator. With four-digit years its alphabetical
    // order is also its order in time, which LogFilter::matches() relies on.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string utcNow() {
    return formatUtc(std::time(nullptr));
}

// A printer's user log records success as 10000, not as the RPC's 0; other codes as they are.
int32_t userLogResult(int32_t code) {
    constexpr int32_t kLoggedSuccess = 10000;
    return code == ResultCode::CODE_SUCCESS ? kLoggedSuccess : code;
}

// strptime() returns the first character it did not use, so text after the seconds, such as a
// trailing "Z", is refused. timegm() reads the fields as UTC, where mktime() would apply the
// host's time zone. Its -1 is taken as a failure.
bool parseUtc(const std::string& text, std::time_t& out) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    out = timegm(&tm);
    return out != static_cast<std::time_t>(-1);
}

// inet_pton() accepts four decimal parts and nothing else, so a host name or an address with a
// prefix length is refused.
bool isIpv4(const Json::Value& value) {
    in_addr address{};
    return value.isString() && inet_pton(AF_INET, value.asCString(), &address) == 1;
}

// Members of `update` replace those of `target` (one level deep).
void mergeObject(Json::Value& target, const Json::Value& update) {
    // A nested object is replaced whole: a new tonerGroup drops the toners of the old one. A null
    // update has no members and changes nothing.
    for (const auto& name : update.getMemberNames()) {
        target[name] = update[name];
    }
}

// A request list: a JSON array of names (null reads as no names).
bool readNames(const std::string& text, std::vector<std::string>& names) {
    Json::Value list;
    if (!JsonText::parse(text, list) || !(list.isArray() || list.isNull())) {
        return false;
    }
    // On failure `names` may already hold the entries before the bad one; the callers return
    // without using it.
    for (const Json::Value& name : list) {
        if (!name.isString()) {
            return false;
        }
        names.push_back(name.asString());
    }
    return true;
}

// Names the source lacks are left out of the answer, unlike in getOption(), which answers them
// with null. A name asked for twice appears once.
Json::Value selectMembers(const Json::Value& source, const std::vector<std::string>& names) {
    Json::Value selected(Json::objectValue);
    for (const auto& name : names) {
        if (source.isMember(name)) {
            selected[name] = source[name];
        }
    }
    return selected;
}

// Builds the firewall row that stands for a print mode. modeLocked() looks at the protocol and the
// local port, so a row for 9100 reads back as Compat and one for 9101 as Forward.
Json::Value printRule(int port) {
    Json::Value rule(Json::objectValue);
    rule["localIp"] = "0.0.0.0/0";
    rule["localPort"] = port;
    rule["localPort0"] = 0;
    rule["name"] = "print";
    rule["protocol"] = "RAW";
    rule["remoteIp"] = "0.0.0.0/0";
    rule["remotePort"] = -1;
    rule["type"] = 1;
    return rule;
}

// Keeps the nested literals below readable. An empty list gives an empty object, not null, and a
// name given twice keeps its last value.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value value(Json::objectValue);
    for (const auto& member : members) {
        value[member.first] = member.second;
    }
    return value;
}

// Creates the subtrees that the other methods index, so that they find the expected kind of value
// even when a scenario gives nothing. A subtree that a new method reads needs its default here as
// well.
Json::Value defaultConfig(const std::string& address) {
    Json::Value config(Json::objectValue);
    config["versions"] =
        object({{"SERVER", "server-2.4.0-1"}, {"FIRMWARE", "firmware-2.9.1-1"}, {"API", "2.0.0"}});
    config["network"] = object({{"ip", address}, {"mask", "255.0.0.0"}, {"gateway", "127.0.0.1"}});
    config["options"] = object({{"CompatibilityMode", false},
                                {"PortCtl/printPort", "9100"},
                                {"Snmp/snmpV1V2", true},
                                {"scanFolder", true},
                                {"illegalityExternalConnect", "false"},
                                {"enableMemCheck", "false"},
                                {"debugMode", "release"}});
    // Without firewall rows modeLocked() answers Standard, so this is the mode a printer starts in
    // unless the scenario says otherwise.
    config["tables"] =
        object({{"firewall", Json::Value(Json::arrayValue)}, {"scanFolder", Json::Value(Json::arrayValue)}});
    config["whiteList"] = Json::Value(Json::arrayValue);

    Json::Value toner = object({{"tonerId", "1"},
                                {"tonerModel", "QT-100"},
                                {"tonerColor", "black"},
                                {"tonerDescription", "black toner"},
                                {"maxCapacity", 3000},
                                {"suppliesLevel", 80}});
    Json::Value toners(Json::arrayValue);
    toners.append(toner);
    Json::Value drum =
        object({{"drumId", "1"}, {"drumModel", "QD-100"}, {"maxCapacity", 12000}, {"suppliesLevel", 90}});
    Json::Value drums(Json::arrayValue);
    drums.append(drum);
    // These values do not all stay fixed: closeJob() raises pageCount for a completed job, and
    // factorySetConfig can replace mac, model and serialNumber.
    config["deviceInfo"] = object({{"model", "Ozmira TX4460dn"},
                                   {"mac", "02:00:00:00:00:01"},
                                   {"netProtocol", "2.9.1"},
                                   {"pageCount", 1200},
                                   {"runningMode", "normal"},
                                   {"serialNumber", "SIM0000001"},
                                   {"tonerGroup", object({{"toners", toners}})},
                                   {"drumGroup", object({{"drums", drums}})}});
    config["deviceSettings"] = object({{"illegalityExternalConnectSupport", true},
                                       {"memCheckSupport", true},
                                       {"inputTrayCalibrationSupport", true},
                                       {"stdInputTrayTopMargin", 0},
                                       {"stdInputTrayLeftMargin", 0},
                                       {"mpInputTrayTopMargin", 0},
                                       {"mpInputTrayLeftMargin", 0}});
    config["printerStatus"] = static_cast<int>(PrinterStatus::NORMAL);
    config["printerErrors"] = Json::Value(Json::arrayValue);
    config["customPrinterError"] = "";
    config["security"] = object({{"enableSsh", false}, {"enableNetwork", true}});
    config["otherEncryptions"] = Json::Value(Json::arrayValue);
    config["measure"] = object({{"baseValue", "5d41402abc4b2a76b9719d911017c592"},
                                {"measureValue", "5d41402abc4b2a76b9719d911017c592"}});
    config["testConnectResult"] = 0;
    config["interfaces"] = object({{"externalInterface", "eth0"}, {"internalInterface", "eth1"}});
    config["identity"] = Json::Value(Json::objectValue);

    Json::Value firmware(Json::arrayValue);
    firmware.append(object({{"name", "rootfs"}, {"mountedOn", "/"}, {"version", "2.9.1"}}));
    firmware.append(object({{"name", "app"}, {"mountedOn", "/opt/app"}, {"version", "2.4.0"}}));
    config["factoryInfo"] = object({{"safeServices", "safe-services 1.3.0"},
                                    {"firmware", firmware},
                                    {"cpu", "LS2K1000"},
                                    {"kernel", "4.19.190"},
                                    {"oneRom", "1.0.2"},
                                    {"device", object({{"platform", "2k1000p"}})}});

    // The keys are the log types as text, matching std::to_string(logType) in addLog(), queryLog()
    // and deleteLog(). addLog() is called for type 0, logins and logouts, and type 1, ended jobs.
    // Types 2 and 3 get their rows from here and from the scenario.
    Json::Value logs(Json::objectValue);
    logs["0"] = Json::Value(Json::arrayValue);
    logs["1"] = Json::Value(Json::arrayValue);
    logs["2"] = Json::Value(Json::arrayValue);
    logs["2"].append(object({{"operTime", "2024-03-01 08:00:00"},
                             {"target", "/opt/app/server"},
                             {"meaType", "boot"},
                             {"baseValue", "5d41402abc4b2a76b9719d911017c592"},
                             {"meaValue", "5d41402abc4b2a76b9719d911017c592"},
                             {"meaResult", "pass"},
                             {"deviceMac", "02:00:00:00:00:01"}}));
    logs["3"] = Json::Value(Json::arrayValue);
    logs["3"].append(object(
        {{"errorTime", "2024-03-01 09:30:00"}, {"jobInfo", ""}, {"errorInfo", "paper jam in tray 1"}}));
    config["logs"] = logs;
    return config;
}

// Applies a scenario's "state" over the defaults. Unknown members are refused so that a typing
// mistake in a scenario does not go unnoticed.
void applyInitial(Json::Value& config, const Json::Value& initial) {
    if (initial.isNull()) {
        return;
    }
    if (!initial.isObject()) {
        throw std::runtime_error("\"state\" must be a JSON object");
    }
    for (const auto& name : initial.getMemberNames()) {
        const Json::Value& value = initial[name];
        // These members are merged one level deep, so a scenario that gives nothing but network.ip
        // keeps the default mask and gateway.
        if (name == "versions" || name == "deviceInfo" || name == "deviceSettings" || name == "options" ||
            name == "security" || name == "network" || name == "tables" || name == "logs" ||
            name == "factoryInfo" || name == "measure" || name == "interfaces") {
            if (!value.isObject()) {
                throw std::runtime_error("\"" + name + "\" must be a JSON object");
            }
            mergeObject(config[name], value);
        } else if (name == "mode") {
            // The mode has no member of its own: it is expressed as firewall rows, which
            // modeLocked() reads back. jsoncpp lists member names in sorted order, so "mode" is
            // applied before "tables", and a firewall table given there replaces these rows.
            const std::string mode = value.asString();
            Json::Value rules(Json::arrayValue);
            if (mode == "COMPAT") {
                rules.append(printRule(9100));
            } else if (mode == "FORWARD") {
                rules.append(printRule(9101));
            } else if (mode != "STANDARD") {
                throw std::runtime_error("\"mode\" must be STANDARD, COMPAT or FORWARD");
            }
            config["tables"]["firewall"] = rules;
        } else if (name == "printerStatus" || name == "testConnectResult") {
            if (!value.isInt()) {
                throw std::runtime_error("\"" + name + "\" must be an integer");
            }
            config[name] = value;
        } else if (name == "printerErrors" || name == "whiteList") {
            if (!value.isArray()) {
                throw std::runtime_error("\"" + name + "\" must be an array");
            }
            config[name] = value;
        } else if (name == "customPrinterError") {
            config[name] = value.asString();
        } else if (name != "printKey") {
            throw std::runtime_error("unknown state member \"" + name + "\"");
        }
    }
}

} // namespace

// Takes the accounts from the settings, continues the numbering of the store and builds the first
// configuration. The scenario is kept in initial_ because a factory reset applies it again. No
// lock is needed here, since no other thread can hold the object yet.
PrinterState::PrinterState(const SimulatorSettings& settings, std::shared_ptr<JobStore> store,
                           const Json::Value& initial, const std::string& address)
    : builtinKey_(settings.builtinKey()), checkPlaintext_(settings.checkPlaintext()),
      store_(std::move(store)), address_(address), initial_(initial) {
    for (const auto& account : settings.accounts()) {
        accounts_[account.name] = {account.passwordDigests, account.state};
    }
    // Numbering goes on after what earlier runs left in the output folder: with 41 as the highest
    // stored job, the next one is 42.
    nextJobNumber_ = store_->highestJobNumber() + 1;
    nextUploadNumber_ = store_->highestUploadNumber() + 1;
    try {
        resetConfig();
        if (initial.isObject() && initial.isMember("printKey")) {
            CryptoText::Bytes key;
            if (!CryptoText::fromHex(initial["printKey"].asString(), printKey_.size(), key)) {
                throw std::runtime_error("\"printKey\" needs 32 hexadecimal digits");
            }
            std::copy(key.begin(), key.end(), printKey_.begin());
        } else {
            // Without a configured key the printer draws a fresh one at construction. Clients can
            // learn it from securitySettings(), so it need not be known beforehand.
            const CryptoText::Bytes key = CryptoText::randomBytes(printKey_.size());
            std::copy(key.begin(), key.end(), printKey_.begin());
        }
    } catch (const Json::Exception& e) {
        // jsoncpp's own type errors become std::runtime_error, so the caller meets one kind of
        // exception for a bad scenario.
        throw std::runtime_error(std::string("bad initial state: ") + e.what());
    }
}

// Rebuilds the whole tree, logs included, and drops the clock offset. Accounts, the print key,
// uploads and jobs lie outside the tree and stay. factoryFunction() holds mutex_ when it calls
// this, so no lock is taken here. The scenario passed the same checks during construction.
void PrinterState::resetConfig() {
    config_ = defaultConfig(address_);
    applyInitial(config_, initial_);
    clockOffsetSeconds_ = 0;
}

// ---- accounts and sessions ----

PrinterState::LoginResult PrinterState::login(const std::string& account, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoginResult result;
    const auto it = accounts_.find(account);
    // The order of the tests decides the code. An empty name is reported before an unknown one,
    // and a locked account is refused before its password is looked at, so it reports the lock for
    // a wrong password too.
    if (account.empty()) {
        result.code = ResultCode::CODE_USER_EMPTY;
    } else if (it == accounts_.end()) {
        result.code = ResultCode::CODE_USER_NOTFOUND;
    } else if (it->second.state == SimulatorSettings::AccountState::Locked) {
        result.code = ResultCode::CODE_USER_LOCK;
    } else {
        const auto& digests = it->second.passwordDigests;
        if (std::find(digests.begin(), digests.end(), SimulatorSettings::passwordDigest(password)) ==
            digests.end()) {
            result.code = ResultCode::CODE_USER_WRONG;
        } else {
            // A first-login or expired account gets a token along with its special code, because
            // changePassword() needs a session to bring the account back to Normal.
            result.token = CryptoText::toHex(CryptoText::randomBytes(16));
            sessions_[result.token] = account;
            if (it->second.state == SimulatorSettings::AccountState::FirstLogin) {
                result.code = ResultCode::CODE_USER_FIRST;
            } else if (it->second.state == SimulatorSettings::AccountState::Expired) {
                result.code = ResultCode::CODE_USER_EXPIRE;
            }
        }
    }
    // Failed attempts are logged too, under the name as it was given, so the row may name an
    // account that does not exist.
    addLog(0, object({{"operTime", utcNow()},
                      {"userName", account},
                      {"eventType", "login"},
                      {"event", "login"},
                      {"resultCode", userLogResult(result.code)},
                      {"deviceMac", config_["deviceInfo"]["mac"]}}));
    return result;
}

int32_t PrinterState::logout(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) {
        return ResultCode::CODE_USER_INVALID;
    }
    // The row is written before the erase, because it takes the account name through the iterator,
    // which erase() invalidates.
    addLog(0, object({{"operTime", utcNow()},
                      {"userName", it->second},
                      {"eventType", "login"},
                      {"event", "logout"},
                      {"resultCode", userLogResult(ResultCode::CODE_SUCCESS)},
                      {"deviceMac", config_["deviceInfo"]["mac"]}}));
    sessions_.erase(it);
    return ResultCode::CODE_SUCCESS;
}

// Returns a copy made under the lock, so the caller can go on using the name even if the session
// ends meanwhile.
std::optional<std::string> PrinterState::sessionAccount(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) {
        return std::nullopt;
    }
    return it->second;
}

int32_t PrinterState::changePassword(const std::string& token, const std::string& account,
                                     const std::string& oldPassword, const std::string& newPassword) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto session = sessions_.find(token);
    if (session == sessions_.end()) {
        return ResultCode::CODE_USER_INVALID;
    }
    // A session changes its own account's password only.
    if (session->second != account) {
        return ResultCode::CODE_ACCESSDINIED;
    }
    // The two passwords are compared with each other before the old one is verified, so equal
    // values report CODE_USER_OLDEQUALSNEW even when the old one is wrong.
    if (newPassword.empty()) {
        return ResultCode::CODE_USER_EMPTYNEW;
    }
    if (oldPassword == newPassword) {
        return ResultCode::CODE_USER_OLDEQUALSNEW;
    }
    // The session was opened by login(), which had found this account in accounts_, so the lookup
    // does not create an entry.
    Account& entry = accounts_[account];
    const auto& digests = entry.passwordDigests;
    if (std::find(digests.begin(), digests.end(), SimulatorSettings::passwordDigest(oldPassword)) ==
        digests.end()) {
        return ResultCode::CODE_USER_OLDWRONG;
    }
    // The new digest replaces the whole list, so other passwords the account accepted stop
    // working.
    entry.passwordDigests = {SimulatorSettings::passwordDigest(newPassword)};
    entry.state = SimulatorSettings::AccountState::Normal;
    return ResultCode::CODE_SUCCESS;
}

// ---- security ----

SimulatorSettings::Key PrinterState::printKey() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned by value, so a caller's copy does not change when setSecuritySettings() installs
    // another key.
    return printKey_;
}

// Builds the document from which a client obtains the print key. It carries the key encrypted
// under the built-in key, and a check value, which is the check plaintext encrypted under the
// print key. A client holding the built-in key can unwrap the print key, encrypt the same
// plaintext and compare.
std::string PrinterState::securitySettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Sm4Cipher wrapper(builtinKey_.data());
    int64_t length = 0;
    // With a null output this call yields just the length, which sizes the buffer for the second
    // call. The check value below is made in the same two steps.
    wrapper.encrypt(printKey_.data(), static_cast<int64_t>(printKey_.size()), nullptr, &length);
    CryptoText::Bytes wrapped(static_cast<size_t>(length));
    wrapper.encrypt(printKey_.data(), static_cast<int64_t>(printKey_.size()), wrapped.data(), &length);

    const Sm4Cipher checker(printKey_.data());
    checker.encrypt(checkPlaintext_.data(), static_cast<int64_t>(checkPlaintext_.size()), nullptr, &length);
    CryptoText::Bytes check(static_cast<size_t>(length));
    checker.encrypt(checkPlaintext_.data(), static_cast<int64_t>(checkPlaintext_.size()), check.data(),
                    &length);

    Json::Value context = object({{"algorithm", "SM4"},
                                  {"key", CryptoText::base64Encode(wrapped)},
                                  {"checkValue", CryptoText::base64Encode(check)}});
    Json::Value entry = object({{"name", kPrintChannelName},
                                {"type", "PrivateChannel"},
                                {"method", object({{"type", "key"}, {"context", context}})}});
    Json::Value encryptions(Json::arrayValue);
    encryptions.append(entry);
    // The print channel's entry is built from printKey_ at each call and stands first; the others
    // follow as setSecuritySettings() stored them.
    for (const Json::Value& other : config_["otherEncryptions"]) {
        encryptions.append(other);
    }
    Json::Value document = config_["security"];
    document["encryptions"] = encryptions;
    return JsonText::compact(document);
}

// Works in two phases: it reads and verifies the whole document, then writes. The new key and the
// other entries wait in local variables, so a key that fails its check returns before a switch, an
// entry or the key in use has changed.
int32_t PrinterState::setSecuritySettings(const std::string& text) {
    Json::Value document;
    if (!JsonText::parse(text, document) || !document.isObject()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    const Json::Value& encryptions = document["encryptions"];
    if (!encryptions.isNull() && !encryptions.isArray()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    // The two switches are booleans.
    for (const char* name : {"enableSsh", "enableNetwork"}) {
        if (document.isMember(name) && !document[name].isBool()) {
            return ResultCode::CODE_INVALIDVALUE;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<SimulatorSettings::Key> newKey;
    Json::Value others(Json::arrayValue);
    for (const Json::Value& entry : encryptions) {
        if (!entry.isObject() || entry["name"] != Json::Value(kPrintChannelName)) {
            others.append(entry);
            continue;
        }
        // A new print key is taken only when it unwraps with the built-in key and passes its check.
        const Json::Value& context = entry["method"]["context"];
        CryptoText::Bytes wrapped;
        CryptoText::Bytes check;
        // A missing member reads as empty text, and the size test then refuses an empty check
        // value. The comparison further down reads 16 bytes of it, so a shorter one must not get
        // past this point.
        if (!context.isObject() || !CryptoText::base64Decode(context["key"].asString(), wrapped) ||
            !CryptoText::base64Decode(context["checkValue"].asString(), check) || check.size() < 16) {
            return ResultCode::CODE_SYSTEM_FAILVERIFYKEY;
        }
        CryptoText::Bytes plain(wrapped.size());
        int64_t length = 0;
        // Unwrapping has to yield at least the 16 bytes that are copied into the key; bytes beyond
        // them are not used.
        if (!Sm4Cipher(builtinKey_.data())
                 .decrypt(wrapped.data(), static_cast<int64_t>(wrapped.size()), plain.data(), &length) ||
            length < 16) {
            return ResultCode::CODE_SYSTEM_FAILVERIFYKEY;
        }
        SimulatorSettings::Key key{};
        std::copy(plain.begin(), plain.begin() + 16, key.begin());
        CryptoText::Bytes expected(16);
        Sm4Cipher(key.data())
            .encrypt(checkPlaintext_.data(), static_cast<int64_t>(checkPlaintext_.size()), expected.data(),
                     &length);
        if (!std::equal(expected.begin(), expected.end(), check.begin())) {
            return ResultCode::CODE_SYSTEM_FAILVERIFYKEY;
        }
        // Should the list hold several print channel entries, each has to pass and the last one is
        // installed.
        newKey = key;
    }
    for (const char* name : {"enableSsh", "enableNetwork"}) {
        if (document.isMember(name)) {
            config_["security"][name] = document[name];
        }
    }
    config_["otherEncryptions"] = others;
    if (newKey) {
        printKey_ = *newKey;
    }
    return ResultCode::CODE_SUCCESS;
}

std::string PrinterState::whiteList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return JsonText::compact(config_["whiteList"]);
}

int32_t PrinterState::setWhiteList(const std::string& text) {
    Json::Value list;
    if (!JsonText::parse(text, list) || !list.isArray()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    // All addresses are checked before the list is replaced, so one bad entry refuses the request
    // and the old list stays. An empty array clears the list.
    for (const Json::Value& address : list) {
        if (!isIpv4(address)) {
            return ResultCode::CODE_NETWORK_ILLEGAL_IP;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    config_["whiteList"] = list;
    return ResultCode::CODE_SUCCESS;
}

// ---- system ----

std::map<int32_t, std::string> PrinterState::versions(const std::vector<int32_t>& types) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<int32_t, std::string> found;
    for (int32_t type : types) {
        // Types arrive as numbers while the tree is keyed by the enum's names, so the generated
        // name table translates. An unknown type, or one without a configured version, is left out
        // of the answer instead of failing the call.
        const auto name = qv::rpc::model::_ModuleType_VALUES_TO_NAMES.find(type);
        if (name != qv::rpc::model::_ModuleType_VALUES_TO_NAMES.end() &&
            config_["versions"].isMember(name->second)) {
            found[type] = config_["versions"][name->second].asString();
        }
    }
    return found;
}

std::string PrinterState::networkConfig() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return JsonText::compact(config_["network"]);
}

int32_t PrinterState::setNetworkConfig(const std::string& text) {
    Json::Value settings;
    if (!JsonText::parse(text, settings) || !settings.isObject()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    const std::pair<const char*, int32_t> checks[] = {{"ip", ResultCode::CODE_NETWORK_INVALID_IP},
                                                      {"mask", ResultCode::CODE_NETWORK_INVALID_MASK},
                                                      {"gateway", ResultCode::CODE_NETWORK_INVALID_GATEWAY}};
    // The first bad address decides the code: with both mask and gateway wrong, the mask is
    // reported. Absent members are not tested, so a request naming just "ip" is accepted and
    // leaves the other two as they are.
    for (const auto& check : checks) {
        if (settings.isMember(check.first) && !isIpv4(settings[check.first])) {
            return check.second;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mergeObject(config_["network"], settings);
    return ResultCode::CODE_SUCCESS;
}

std::string PrinterState::printerTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return formatUtc(std::time(nullptr) + clockOffsetSeconds_);
}

int32_t PrinterState::syncTime(const std::string& text) {
    std::time_t when = 0;
    if (!parseUtc(text, when)) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The host's clock is left alone and the difference is kept, which printerTime() adds back.
    // Syncing to a time 90 seconds ahead of the host stores 90, and ten seconds later the printer
    // reads 100 seconds past the host's time at the moment of syncing.
    clockOffsetSeconds_ = static_cast<int64_t>(when) - static_cast<int64_t>(std::time(nullptr));
    return ResultCode::CODE_SUCCESS;
}

int32_t PrinterState::getOption(const std::string& reqList, std::string& optionList) const {
    std::vector<std::string> names;
    if (!readNames(reqList, names)) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value values(Json::objectValue);
    for (const auto& name : names) {
        // An option that is not set is answered with null, so the reply has a member for each
        // requested name.
        values[name] = config_["options"].get(name, Json::Value());
    }
    optionList = JsonText::compact(values);
    return ResultCode::CODE_SUCCESS;
}

int32_t PrinterState::setOption(const std::string& optionList) {
    Json::Value values;
    if (!JsonText::parse(optionList, values) || !values.isObject()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mergeObject(config_["options"], values);
    return ResultCode::CODE_SUCCESS;
}

int32_t PrinterState::exportTable(const std::string& dataType, std::string& tableData) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The tree is asked, not kKnownTables, so a table that a scenario added can be exported
    // although importTable() refuses its name.
    if (!config_["tables"].isMember(dataType)) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    tableData = JsonText::compact(object({{"dataType", dataType}, {"data", config_["tables"][dataType]}}));
    return ResultCode::CODE_SUCCESS;
}

// Changes one table by a policy: "clear" puts the given rows in place of the old ones, "append"
// adds rows whose names must be new, "cover" replaces rows by name or adds them, and "delete"
// removes them by name.
int32_t PrinterState::importTable(const std::string& tableData) {
    Json::Value table;
    if (!JsonText::parse(tableData, table) || !table.isObject() || !table["dataType"].isString() ||
        !table["data"].isArray() || !table["updatePolicy"].isString()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    const std::string dataType = table["dataType"].asString();
    if (std::find(std::begin(kKnownTables), std::end(kKnownTables), dataType) == std::end(kKnownTables)) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    const std::string policy = table["updatePolicy"].asString();
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value& rows = config_["tables"][dataType];
    // With an empty data array this policy empties the table.
    if (policy == "clear") {
        rows = table["data"];
        return ResultCode::CODE_SUCCESS;
    }
    if (policy != "append" && policy != "cover" && policy != "delete") {
        return ResultCode::CODE_INVALIDVALUE;
    }
    // Rows are told apart by their "name".
    Json::Value updated = rows;
    // Rows are applied one after another to a copy, so each sees the effect of those before it:
    // appending two rows of one new name fails on the second. The copy is stored at the end, so a
    // failure midway changes nothing. For a table with A and B, covering with B and C gives A, the
    // new B and C, while deleting B and C leaves A. Deleting a name that is not there is no error.
    for (const Json::Value& row : table["data"]) {
        if (!row.isObject()) {
            return ResultCode::CODE_INVALIDVALUE;
        }
        Json::Value kept(Json::arrayValue);
        bool found = false;
        for (const Json::Value& existing : updated) {
            const bool same = existing["name"] == row["name"];
            found = found || same;
            if (!same || policy == "append") {
                kept.append(existing);
            } else if (policy == "cover") {
                kept.append(row);
            }
        }
        if (policy == "append" && found) {
            return ResultCode::CODE_INVALIDVALUE;
        }
        if (policy == "append" || (policy == "cover" && !found)) {
            kept.append(row);
        }
        updated = kept;
    }
    rows = updated;
    return ResultCode::CODE_SUCCESS;
}

PrinterState::PrintMode PrinterState::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The work is in modeLocked() so that methods already holding mutex_ can ask for the mode too;
    // locking a std::mutex twice on one thread is not allowed.
    return modeLocked();
}

// As the print filter reads it: the first RAW rule on local port 9100 or 9101 decides.
PrinterState::PrintMode PrinterState::modeLocked() const {
    for (const Json::Value& rule : config_["tables"]["firewall"]) {
        // Rows may come from a client or a scenario, so the port's type is tested first: asInt64()
        // throws on text.
        if (!rule.isObject() || rule["protocol"] != Json::Value("RAW") || !rule["localPort"].isIntegral()) {
            continue;
        }
        // The first match ends the search: with a row for 9101 ahead of one for 9100 the mode is
        // Forward.
        if (rule["localPort"].asInt64() == 9100) {
            return PrintMode::Compat;
        }
        if (rule["localPort"].asInt64() == 9101) {
            return PrintMode::Forward;
        }
    }
    return PrintMode::Standard;
}

// Receives a module's image block by block. An empty ID with index 0 opens an upload and assigns
// the ID; later blocks must carry that ID and the next index, so a skipped or repeated block is
// refused. The returned offset is the total received so far: blocks of 100 and 50 bytes return 100
// and then 150. The block without a successor closes the upload, and its ID is unknown from then
// on.
PrinterState::UpgradeReply PrinterState::upgrade(const std::string& jobId, int32_t type, int64_t index,
                                                 const std::string& data, bool hasNextBlock) {
    const auto moduleName = qv::rpc::model::_ModuleType_VALUES_TO_NAMES.find(type);
    if (moduleName == qv::rpc::model::_ModuleType_VALUES_TO_NAMES.end()) {
        return {ResultCode::CODE_INVALIDVALUE, jobId, 0};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string id = jobId;
    if (id.empty() && index == 0) {
        // factoryUpload() draws from the same counter, so a number is not used twice between the
        // two kinds of upload.
        id = "up" + std::to_string(nextUploadNumber_++);
        Upload upload;
        upload.path = store_->firmwarePath("upgrade-" + id, std::string(moduleName->second) + ".bin");
        store_->appendFile(upload.path, std::string(), true);
        uploads_[id] = upload;
    }
    const auto it = uploads_.find(id);
    if (it == uploads_.end() || it->second.nextIndex != index) {
        return {ResultCode::CODE_INVALIDVALUE, jobId, 0};
    }
    store_->appendFile(it->second.path, data, false);
    it->second.bytes += static_cast<int64_t>(data.size());
    it->second.nextIndex++;
    // The byte count is copied out first, because the iterator is invalid after the erase below.
    const UpgradeReply reply{ResultCode::CODE_SUCCESS, id, it->second.bytes};
    if (!hasNextBlock) {
        uploads_.erase(it);
    }
    return reply;
}

// Checks its arguments and nothing else: no upload is looked up or installed, so versions()
// reports the same values afterwards.
int32_t PrinterState::confirmUpgrade(int32_t type, int64_t confirm) {
    if (qv::rpc::model::_ModuleType_VALUES_TO_NAMES.count(type) == 0 || confirm < 0) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    return ResultCode::CODE_SUCCESS;
}

// The arguments are ignored. Both values come from the configuration, so a scenario chooses
// through "measure" whether they agree.
PrinterState::MeasureReply PrinterState::measureValue(int64_t, const std::string&) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {ResultCode::CODE_SUCCESS, config_["measure"]["baseValue"].asString(),
            config_["measure"]["measureValue"].asString()};
}

int32_t PrinterState::testConnect(const std::string& connectInfo) const {
    Json::Value info;
    if (!JsonText::parse(connectInfo, info) || !info.isObject()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    // Nothing is contacted: the answer is the scenario's.
    std::lock_guard<std::mutex> lock(mutex_);
    return config_["testConnectResult"].asInt();
}

// ---- device ----

PrinterState::StatusInfo PrinterState::printerStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    StatusInfo info;
    info.status = config_["printerStatus"].asInt();
    for (const Json::Value& error : config_["printerErrors"]) {
        info.errors.push_back(error.asInt());
    }
    info.custom = config_["customPrinterError"].asString();
    return info;
}

std::string PrinterState::deviceId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceIdLocked();
}

// Composes the identification text from semicolon-separated pairs. The caller holds mutex_, as
// modeLocked() requires. With the default configuration the text ends in
// "MOD:STANDARD;PSTS:ONLINE;".
std::string PrinterState::deviceIdLocked() const {
    // Indexed by the value of PrintMode, so the order must follow that enum.
    static const char* const kModes[] = {"STANDARD", "COMPAT", "FORWARD"};
    // Either the status itself or a single OFFLINE entry among the errors is enough to report the
    // printer as offline.
    bool offline = config_["printerStatus"].asInt() == PrinterStatus::OFFLINE;
    for (const Json::Value& error : config_["printerErrors"]) {
        offline = offline || error.asInt() == PrinterError::OFFLINE;
    }
    const std::string model = config_["deviceInfo"]["model"].asString();
    return "MFG:Ozmira;MDL:" + model + ";CMD:PJL,PCL,PS;CLS:PRINTER;DES:" + model +
           ";MOD:" + kModes[static_cast<int>(modeLocked())] + ";PSTS:" + (offline ? "OFFLINE" : "ONLINE") +
           ";";
}

int32_t PrinterState::deviceInfo(const std::string& reqList, std::string& info) const {
    std::vector<std::string> names;
    if (!readNames(reqList, names)) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    info = JsonText::compact(selectMembers(config_["deviceInfo"], names));
    return ResultCode::CODE_SUCCESS;
}

int32_t PrinterState::deviceSettings(const std::string& reqList, std::string& settings) const {
    std::vector<std::string> names;
    if (!readNames(reqList, names)) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    settings = JsonText::compact(selectMembers(config_["deviceSettings"], names));
    return ResultCode::CODE_SUCCESS;
}

int32_t PrinterState::setDeviceSettings(const std::string& settings) {
    Json::Value values;
    if (!JsonText::parse(settings, values) || !values.isObject()) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    // The input tray margins are what a client may write, as whole numbers; the support switches
    // describe the device and are read-only.
    for (const auto& name : values.getMemberNames()) {
        // The whole request is checked before the merge, so one foreign name or a value such as
        // 1.5 refuses it without changing the other margins.
        if (std::find(std::begin(kTrayMargins), std::end(kTrayMargins), name) == std::end(kTrayMargins) ||
            !values[name].isInt()) {
            return ResultCode::CODE_INVALIDVALUE;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mergeObject(config_["deviceSettings"], values);
    return ResultCode::CODE_SUCCESS;
}

// ---- logs ----

namespace {

// A parsed log query. An empty begin, end or keyword sets no bound, and a negative limitRows means
// no limit. matches() covers time and keyword, while queryLog() applies the paging.
struct LogFilter {
    int logType = 0;
    std::string begin;
    std::string end;
    std::string keywordKey;
    std::string keyword;
    int64_t limitRows = -1;
    int64_t limitOffset = 0;

    bool matches(const Json::Value& row) const {
        const std::string when = row[kLogTimeKeys[logType]].asString();
        // The range includes its begin and excludes its end. From 08:00:00 to 09:30:00 on one day,
        // a row at 08:00:00 matches and a row at 09:30:00 does not, so adjoining ranges do not
        // share rows.
        if ((!begin.empty() && when < begin) || (!end.empty() && when >= end)) {
            return false;
        }
        // The keyword may stand anywhere in the member and is compared with regard to case.
        return keyword.empty() || row[keywordKey].asString().find(keyword) != std::string::npos;
    }
};

// Takes a number or its text, so 20 and "20" both give 20. Null, empty text, text without a
// leading number and text too large for the type give the fallback. stoll() stops at the first
// character that does not fit, so "20x" gives 20 as well.
int64_t optionalNumber(const Json::Value& value, int64_t fallback) {
    if (value.isIntegral()) {
        return value.asInt64();
    }
    if (value.isString() && !value.asString().empty()) {
        try {
            return std::stoll(value.asString());
        } catch (const std::exception&) {
            return fallback;
        }
    }
    return fallback;
}

// The log query of the configuration tool's log views: "logType" 0 to 3, a time range in UTC,
// a keyword object, and optional paging.
bool readLogFilter(const std::string& text, LogFilter& filter) {
    Json::Value query;
    if (!JsonText::parse(text, query) || !query.isObject() || !query["logType"].isIntegral()) {
        return false;
    }
    // asInt() and asString() throw on values they cannot convert; queryLog() and deleteLog() catch
    // this and report an invalid value.
    filter.logType = query["logType"].asInt();
    // matches() uses logType as an index into kLogTimeKeys, so nothing outside 0 to 3 may pass.
    if (filter.logType < 0 || filter.logType >= kLogTypes) {
        return false;
    }
    filter.begin = query["beginTime"].asString();
    filter.end = query["endTime"].asString();
    // Job rows carry clientIp and no userName, so log 1 is searched by address. A keyword object
    // without the member for its log type filters nothing.
    filter.keywordKey = filter.logType == 1 ? "clientIp" : "userName";
    if (query["keyword"].isObject()) {
        filter.keyword = query["keyword"][filter.keywordKey].asString();
    }
    filter.limitRows = optionalNumber(query["limitRows"], -1);
    filter.limitOffset = optionalNumber(query["limitOffset"], 0);
    return true;
}

} // namespace

int32_t PrinterState::queryLog(const std::string& filterText, std::string& result) const {
    LogFilter filter;
    try {
        if (!readLogFilter(filterText, filter)) {
            return ResultCode::CODE_INVALIDVALUE;
        }
    } catch (const Json::Exception&) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value rows(Json::arrayValue);
    int64_t skipped = 0;
    for (const Json::Value& row : config_["logs"][std::to_string(filter.logType)]) {
        if (!filter.matches(row)) {
            continue;
        }
        // Matching rows alone count towards the offset. With limitOffset 1, limitRows 2 and five
        // matches, the first is skipped, the second and third are returned, and the loop ends at
        // the fourth.
        if (skipped++ < filter.limitOffset) {
            continue;
        }
        if (filter.limitRows >= 0 && static_cast<int64_t>(rows.size()) >= filter.limitRows) {
            break;
        }
        rows.append(row);
    }
    result = JsonText::compact(object({{"resultCode", 0}, {"result", rows}}));
    return ResultCode::CODE_SUCCESS;
}

// Keeps the rows that the filter does not match. Paging plays no part: a query with limitRows 10
// returns at most ten rows, while a deletion by the same filter removes all matches. A filter with
// nothing but a logType empties that log.
int32_t PrinterState::deleteLog(const std::string& filterText) {
    LogFilter filter;
    try {
        if (!readLogFilter(filterText, filter)) {
            return ResultCode::CODE_INVALIDVALUE;
        }
    } catch (const Json::Exception&) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value& rows = config_["logs"][std::to_string(filter.logType)];
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& row : rows) {
        if (!filter.matches(row)) {
            kept.append(row);
        }
    }
    rows = kept;
    return ResultCode::CODE_SUCCESS;
}

// The caller holds mutex_. Rows go to the end, so a log stays in the order in which its events
// were written, and job rows follow the order of ending although they are dated by beginTime.
void PrinterState::addLog(int logType, Json::Value row) {
    config_["logs"][std::to_string(logType)].append(row);
}

// ---- jobs ----

PrinterState::Job* PrinterState::findJob(const std::string& jobId) {
    // The result points into jobs_, so callers use it only while they hold mutex_.
    const auto it = jobs_.find(jobId);
    return it == jobs_.end() ? nullptr : &it->second;
}

std::string PrinterState::newJobId() {
    // Never a number whose files are there: a stored job is not written over.
    std::string jobId = std::to_string(nextJobNumber_++);
    // The counter moves past taken numbers as well: starting at 7 with 7 and 8 stored, the job
    // becomes 9 and the counter stands at 10.
    while (store_->jobExists(jobId)) {
        jobId = std::to_string(nextJobNumber_++);
    }
    return jobId;
}

// Writes the job's record as it stands. This happens when a job starts and again when it ends or
// is finished, so the counts in the file lag behind while data is arriving.
void PrinterState::saveJob(const std::string& jobId, const Job& job) {
    // Indexed by the value of JobState; the tables in jobStatus() and jobList() depend on the same
    // order.
    static const char* const kStates[] = {"printing", "completed", "cancelled"};
    Json::Value record(Json::objectValue);
    record["jobID"] = jobId;
    record["state"] = kStates[static_cast<int>(job.state)];
    record["mode"] = job.mode;
    record["port"] = job.port;
    record["client"] = job.client;
    record["account"] = job.account;
    record["blocks"] = static_cast<Json::Int64>(job.blocks);
    record["dataBlocks"] = static_cast<Json::Int64>(job.dataBlocks);
    record["bytes"] = static_cast<Json::Int64>(job.bytes);
    record["ticket"] = job.ticket;
    if (job.state == JobState::Cancelled) {
        record["cancelledBy"] = job.cancelledBy;
        record["reason"] = job.reason;
    }
    store_->writeRecord(jobId, record);
}

// Moves a job to its end state, adds one page to the printer's count if it completed, and writes
// its row to log 1. It neither sets `finished` nor saves the record. Callers run saveJob()
// afterwards, so that the record shows the end state, and should close a job once, since each call
// adds a row.
void PrinterState::closeJob(const std::string& jobId, Job& job, JobState state) {
    job.state = state;
    if (state == JobState::Completed) {
        config_["deviceInfo"]["pageCount"] = config_["deviceInfo"]["pageCount"].asInt64() + 1;
    }
    addLog(1, object({{"beginTime", job.beginTime},
                      {"endTime", utcNow()},
                      {"name", "job " + jobId},
                      {"clientIp", job.client},
                      {"clientName", ""},
                      {"deviceName", config_["deviceInfo"]["model"]},
                      {"deviceIp", address_},
                      {"deviceMac", config_["deviceInfo"]["mac"]},
                      {"paperType", "A4"},
                      {"pages", 1},
                      {"copies", 1},
                      {"duplex", 0},
                      {"color", 0},
                      {"result", state == JobState::Completed ? "completed" : "cancelled"}}));
}

// Opens a job for a session and returns its ID with offset 0. The store is asked for the data and
// the record before the job enters jobs_, so if the store throws, no job without files is left
// behind.
PrinterState::JobReply PrinterState::requestPrint(const std::string& token, const std::string& account,
                                                  int port, const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string jobId = newJobId();
    Job job;
    job.session = token;
    job.account = account;
    job.port = port;
    job.client = client;
    job.mode = "STANDARD";
    job.beginTime = utcNow();
    store_->createData(jobId);
    saveJob(jobId, job);
    jobs_[jobId] = job;
    return {ResultCode::CODE_SUCCESS, jobId, 0};
}

// Decides who may change a job: the token that opened it, not the account behind it. The test for
// an empty session keeps an empty token from matching a raw-port job.
bool PrinterState::belongsTo(const Job& job, const std::string& token) {
    // Plain jobs of the raw port have no session, so no session acts on them.
    return !job.session.empty() && job.session == token;
}

// Decides who may look at a job, which is wider than belongsTo(): another live session of the same
// account passes too. A user who logs in again can follow the earlier jobs but cannot feed, finish
// or cancel them.
bool PrinterState::visibleTo(const Job& job, const std::string& token) const {
    if (belongsTo(job, token)) {
        return true;
    }
    const auto session = sessions_.find(token);
    return !job.session.empty() && session != sessions_.end() && session->second == job.account;
}

// Finds a job that the token may change. `job` is null whenever a refusal is returned.
// CODE_SUCCESS is 0, which lets callers write the check as a condition that holds for refusals
// alone.
int32_t PrinterState::ownJob(const std::string& token, const std::string& jobId, Job*& job) {
    job = findJob(jobId);
    if (job == nullptr) {
        return ResultCode::CODE_PRINT_JOBNOTFOUND;
    }
    if (!belongsTo(*job, token)) {
        job = nullptr;
        return ResultCode::CODE_ACCESSDINIED;
    }
    return ResultCode::CODE_SUCCESS;
}

PrinterState::JobReply PrinterState::submitJobData(const std::string& token, const std::string& jobId,
                                                   int64_t index, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = nullptr;
    if (const int32_t refused = ownJob(token, jobId, job)) {
        return {refused, jobId, 0};
    }
    // A cancelled or finished job takes no more data: "job not found" is the printer's word for it.
    if (job->state != JobState::Printing || job->finished) {
        // The bytes taken so far go with the refusal, so the client can see where the job stopped.
        return {ResultCode::CODE_PRINT_JOBNOTFOUND, jobId, job->bytes};
    }
    // Blocks come in order; every accepted block, an empty keep-alive block too, uses one index.
    if (index != job->blocks || static_cast<int64_t>(data.size()) > kMaxBlockSize) {
        return {ResultCode::CODE_INVALIDVALUE, jobId, job->bytes};
    }
    // An empty block raises blocks but neither dataBlocks nor bytes. After blocks of 100, 0 and 50
    // bytes the job has 3 blocks, 2 data blocks and 150 bytes, and the next index must be 3.
    if (!data.empty()) {
        store_->appendData(jobId, data);
        job->dataBlocks++;
        job->bytes += static_cast<int64_t>(data.size());
    }
    job->blocks++;
    // The record is written when the job starts and ends, not per block: rewriting it on every
    // block makes the file system flush and slows a large job to a crawl.
    return {ResultCode::CODE_SUCCESS, jobId, job->bytes};
}

int32_t PrinterState::finishJobData(const std::string& token, const std::string& jobId,
                                    const std::optional<std::string>& jobInfo) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = nullptr;
    if (const int32_t refused = ownJob(token, jobId, job)) {
        return refused;
    }
    // A job is finished once. `finished` is kept apart from the state, because a cancelled job may
    // still be finished, and its ticket is then stored too.
    if (job->finished) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    job->finished = true;
    if (jobInfo) {
        store_->writeTicket(jobId, *jobInfo);
        job->ticket = true;
    }
    // A cancelled job was closed and logged when it was cancelled. Closing it again would add a
    // second row and turn it into a completed one.
    if (job->state == JobState::Printing) {
        closeJob(jobId, *job, JobState::Completed);
    }
    saveJob(jobId, *job);
    return ResultCode::CODE_SUCCESS;
}

// The caller holds mutex_ and picks `by`, which ends up in the record. Both fields are set before
// saveJob(), which writes them for a cancelled job.
void PrinterState::cancelLocked(const std::string& jobId, Job& job, int32_t reason, const char* by) {
    job.cancelledBy = by;
    job.reason = reason;
    closeJob(jobId, job, JobState::Cancelled);
    saveJob(jobId, job);
}

int32_t PrinterState::cancelJob(const std::string& token, const std::string& jobId, int32_t reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = nullptr;
    if (const int32_t refused = ownJob(token, jobId, job)) {
        return refused;
    }
    // A completed job can no longer be cancelled. For one that is cancelled already the call
    // succeeds without touching it, so the first reason stays on record.
    if (job->state == JobState::Completed) {
        return ResultCode::CODE_INVALIDVALUE;
    }
    if (job->state == JobState::Printing) {
        cancelLocked(jobId, *job, reason, "client");
    }
    return ResultCode::CODE_SUCCESS;
}

// Cancels on the printer's behalf, so no token is asked for and nothing is reported back. An
// unknown or ended job is left as it is.
void PrinterState::cancelByPrinter(const std::string& jobId, int32_t reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = findJob(jobId);
    if (job != nullptr && job->state == JobState::Printing) {
        cancelLocked(jobId, *job, reason, "printer");
    }
}

int32_t PrinterState::jobStatus(const std::string& token, const std::string& jobId, int32_t& status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = jobs_.find(jobId);
    if (it == jobs_.end()) {
        return ResultCode::CODE_PRINT_JOBNOTFOUND;
    }
    // Reading needs visibleTo() alone, so a job opened by an earlier session of the account can be
    // followed. `status` is left unwritten on a refusal.
    if (!visibleTo(it->second, token)) {
        return ResultCode::CODE_ACCESSDINIED;
    }
    static const int32_t kStatus[] = {JobStatus::PRINTING, JobStatus::COMPLETED, JobStatus::CANCELLED};
    status = kStatus[static_cast<int>(it->second.state)];
    return ResultCode::CODE_SUCCESS;
}

int64_t PrinterState::jobCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ended jobs stay in jobs_ and are counted. Jobs of an earlier run are not, since the
    // constructor takes over their highest number and not the jobs.
    return static_cast<int64_t>(jobs_.size());
}

std::string PrinterState::jobList(const std::string& token) const {
    static const char* const kStates[] = {"printing", "completed", "cancelled"};
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value list(Json::arrayValue);
    for (const auto& entry : jobs_) {
        if (!visibleTo(entry.second, token)) {
            continue;
        }
        list.append(object({{"jobID", entry.first},
                            {"state", kStates[static_cast<int>(entry.second.state)]},
                            {"bytes", static_cast<Json::Int64>(entry.second.bytes)}}));
    }
    return JsonText::compact(list);
}

// Changes nothing: it tells the session that opened the job whether it is still printing.
int32_t PrinterState::continueJob(const std::string& token, const std::string& jobId) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = nullptr;
    if (const int32_t refused = ownJob(token, jobId, job)) {
        return refused;
    }
    return job->state == JobState::Printing ? ResultCode::CODE_SUCCESS : ResultCode::CODE_INVALIDVALUE;
}

// Opens a job for the raw port, where nobody logs in. Session and account stay empty, and that is
// what keeps the job out of reach of belongsTo() and visibleTo().
std::string PrinterState::startPlainJob(int port, const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string jobId = newJobId();
    Job job;
    job.port = port;
    job.client = client;
    // The mode is noted once, when the job starts, and later changes of the firewall table do not
    // alter it. Standard is recorded as COMPAT here as well.
    job.mode = modeLocked() == PrintMode::Forward ? "FORWARD" : "COMPAT";
    job.beginTime = utcNow();
    store_->createData(jobId);
    saveJob(jobId, job);
    jobs_[jobId] = job;
    return jobId;
}

// Raw data comes without an index and without the block size limit of submitJobData(). A non-empty
// chunk counts as one block, so blocks and dataBlocks stay equal, and an empty one leaves no
// trace.
void PrinterState::appendPlainJob(const std::string& jobId, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = findJob(jobId);
    if (job == nullptr || bytes.empty()) {
        return;
    }
    store_->appendData(jobId, bytes);
    job->blocks++;
    job->dataBlocks++;
    job->bytes += static_cast<int64_t>(bytes.size());
}

void PrinterState::finishPlainJob(const std::string& jobId, bool complete) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* job = findJob(jobId);
    if (job == nullptr) {
        return;
    }
    job->finished = true;
    // An incomplete transfer is recorded as cancelled by the printer with an I/O reason. The data
    // received before it broke off stays in the store.
    if (!complete) {
        cancelLocked(jobId, *job, qv::rpc::model::CancelReason::IOEXCEPTION, "printer");
        return;
    }
    closeJob(jobId, *job, JobState::Completed);
    saveJob(jobId, *job);
}

// ---- factory ----

PrinterState::FactoryReply PrinterState::factoryFunction(const std::string& name,
                                                         const std::optional<std::string>& inputParam,
                                                         const std::string& inputData) {
    // The payload is one object whose member named after the function holds the parameters; the
    // configuration tool names the function in a "function" member instead and sends none.
    Json::Value input;
    if (!inputParam || !JsonText::parse(*inputParam, input) || !input.isObject()) {
        return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
    }
    Json::Value params(Json::objectValue);
    // For factoryUpload, a payload {"factoryUpload": {...}} passes the inner object on. For
    // factoryReset, {"function": "factoryReset"} leaves params an empty object. A payload that
    // names neither, or another function, is refused.
    if (input.isMember(name)) {
        params = input[name];
    } else if (input.get("function", Json::Value()) != Json::Value(name)) {
        return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
    }
    // A reply mirrors the request: one object whose single member is the function's name. It
    // carries no output data unless the branch adds some.
    const auto reply = [&name](const Json::Value& value) {
        return FactoryReply{ResultCode::CODE_SUCCESS, JsonText::compact(object({{name.c_str(), value}})),
                            std::nullopt};
    };
    try {
        // These two take mutex_ themselves, so they must be called before the lock below; locking
        // it again on the same thread would deadlock.
        if (name == "factoryGetVersion") {
            return factoryGetVersion(params);
        }
        if (name == "factoryUpload") {
            return factoryUpload(params, inputData);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (name == "factoryReset") {
            resetConfig();
            // The sessions end with the reset, the caller's own included, so clients have to log
            // in again.
            sessions_.clear();
            return reply(Json::Value(Json::objectValue));
        }
        if (name == "factorySetConfig") {
            if (!params.isObject()) {
                return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
            }
            // Merged before the loop below, because params is not const and reading an absent
            // member through operator[] inserts a null, which would then be merged into the
            // identity.
            mergeObject(config_["identity"], params);
            for (const char* key : {"mac", "model", "serialNumber"}) {
                if (params[key].isString()) {
                    config_["deviceInfo"][key] = params[key];
                }
            }
            return reply(Json::Value(Json::objectValue));
        }
        if (name == "factoryNetworkSetting") {
            return reply(config_["interfaces"]);
        }
        if (name == "factoryInitPrintCount") {
            config_["deviceInfo"]["pageCount"] = 0;
            return reply(Json::Value(Json::objectValue));
        }
        if (name == "factoryCmd") {
            // Commands are never run here; the reply only says which were received.
            Json::Value lines(Json::arrayValue);
            // A command list given as text is echoed as it is; another kind of value is echoed as
            // compact JSON.
            lines.append("not run: " + (params["cmdList"].isString() ? params["cmdList"].asString()
                                                                     : JsonText::compact(params["cmdList"])));
            return reply(object({{"result", lines}}));
        }
        if (name == "factoryDownload") {
            FactoryReply download = reply(object({{"blockSize", 0}, {"hasNextBlock", false}}));
            // The data is present but empty, which differs from the nullopt of the other replies.
            // With hasNextBlock false the client has a complete download of zero bytes.
            download.outputData = std::string();
            return download;
        }
    } catch (const Json::Exception&) {
        // Parameters of the wrong kind, such as a number where a member is looked up, make jsoncpp
        // throw and are reported like other bad input.
        return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
    }
    return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
}

PrinterState::FactoryReply PrinterState::factoryGetVersion(const Json::Value& params) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value info = config_["factoryInfo"];
    // The model is copied from deviceInfo at each call, so it follows a change made through
    // factorySetConfig.
    info["model"] = config_["deviceInfo"]["model"];
    Json::Value selected = info;
    // Without a typeList array the whole set is returned. With one, unknown names are left out, so
    // an empty list gives an empty object.
    if (params["typeList"].isArray()) {
        selected = Json::Value(Json::objectValue);
        for (const Json::Value& type : params["typeList"]) {
            const std::string key = type.asString();
            if (info.isMember(key)) {
                selected[key] = info[key];
            }
        }
    }
    return {ResultCode::CODE_SUCCESS, JsonText::compact(object({{"factoryGetVersion", selected}})),
            std::nullopt};
}

// Follows the block protocol of upgrade(), with the ID, the index and the file name in params. The
// IDs begin with "fw" but share the counter, so "fw3" can follow "up2".
PrinterState::FactoryReply PrinterState::factoryUpload(const Json::Value& params, const std::string& data) {
    if (!params.isObject() || !params["index"].isIntegral()) {
        return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
    }
    std::string id = params["jobID"].asString();
    const int64_t index = params["index"].asInt64();
    std::lock_guard<std::mutex> lock(mutex_);
    if (id.empty() && index == 0) {
        id = "fw" + std::to_string(nextUploadNumber_++);
        Upload upload;
        upload.path = store_->firmwarePath("firmware-" + id, params["fileName"].asString());
        store_->appendFile(upload.path, std::string(), true);
        uploads_[id] = upload;
    }
    const auto it = uploads_.find(id);
    if (it == uploads_.end() || it->second.nextIndex != index) {
        return {ResultCode::CODE_INVALIDVALUE, std::nullopt, std::nullopt};
    }
    store_->appendFile(it->second.path, data, false);
    it->second.bytes += static_cast<int64_t>(data.size());
    it->second.nextIndex++;
    // Built before the erase, since it reads the byte count through the iterator. dataOffset is
    // the total received, not the start of this block.
    const Json::Value ack =
        object({{"jobID", id}, {"dataOffset", static_cast<Json::Int64>(it->second.bytes)}});
    // A missing hasNextBlock reads as false, so a block sent without it closes the upload.
    if (!params["hasNextBlock"].asBool()) {
        uploads_.erase(it);
    }
    return {ResultCode::CODE_SUCCESS, JsonText::compact(object({{"factoryUpload", ack}})), std::nullopt};
}
