/*
 * Obtains the print key: it asks the printer for its security settings, finds the key entry in
 * their JSON and unwraps the key it carries. getSecuritySetting drives the path from the RPC reply
 * through readKeyTexts to unwrapPrintKey, and turns each failure after a zero result code into one
 * log line and -1. The key and its check value travel between these steps as Base64 text. The
 * object's state is the unwrapped key with its length, the client and the built-in key; both keys
 * are overwritten before their memory is given up.
 */
#include "SecurityUtil.h"

#include "Utils.h"

#include <PrintKeyCheck.h>
#include <ResponseFields.h>
#include <json/json.h>
#include <openssl/crypto.h>

// Eight zero bytes: the printer publishes the check value of every key credential over them.
const char* const SecurityUtil::kCheckPlaintextHex = "0000000000000000";

namespace {

using qv::rpc::ResponseFields;
using qv::rpc::model::GetSecuritySettingsArgs;
using qv::rpc::model::GetSecuritySettingsResponse;
using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

constexpr int kFailed = -1;

// Each value but None selects one log line in getSecuritySetting; its caller sees -1 for all of
// them.
enum class SettingsFailure { None, NotJson, Unparsable, NoKeyEntry, WrongKey };

// The decoded bytes of a Base64 text; empty when the text is not Base64.
std::vector<uint8_t> decodeBase64(const std::string& text) {
    // Four characters carry three bytes. The extra byte keeps data() a real buffer for empty text:
    // 24 characters ending in "==" get 19 bytes, of which 16 remain after the resize.
    std::vector<uint8_t> bytes(3 * text.size() / 4 + 1);
    const int n = base64Decode(text.data(), static_cast<unsigned int>(text.size()), bytes.data());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// Member text as the settings carry it: a string's characters, empty when missing or null, and
// "true"/"false" for booleans. Anything else (number, list, object) cannot be a key.
bool memberText(const Json::Value& object, const char* name, std::string& text) {
    // jsoncpp throws when a non-object is indexed by name, so such a value is read as a missing
    // member instead.
    const Json::Value& value = object.isObject() ? object[name] : Json::Value::nullSingleton();
    if (value.isNull()) {
        text.clear();
        return true;
    }
    if (value.isString() || value.isBool()) {
        text = value.asString();
        return true;
    }
    return false;
}

// An object member, or an empty object for a missing or null member; false for any other shape.
bool memberObject(const Json::Value& object, const char* name, Json::Value& member) {
    const Json::Value& value = object[name];
    if (value.isNull()) {
        member = Json::Value(Json::objectValue);
        return true;
    }
    if (!value.isObject()) {
        return false;
    }
    member = value;
    return true;
}

// Walks root, "encryptions", the matching entry, "method" and "context", returning the first level
// that does not fit. A missing key or check value still gives None with an empty text, which
// leaves the verdict to unwrapPrintKey.
SettingsFailure readKeyTexts(const std::string& settings, std::string& keyText, std::string& checkText) {
    // Text without this word is reported as NotJson before any parsing, even if it is valid JSON
    // such as {}.
    if (settings.find("encryptions") == std::string::npos) {
        return SettingsFailure::NotJson;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(settings.data(), settings.data() + settings.size(), &root, &errors)) {
        return SettingsFailure::NotJson;
    }
    // Valid JSON of another shape, such as ["encryptions"], passes the search above; indexing it
    // by name would throw.
    if (!root.isObject()) {
        return SettingsFailure::Unparsable;
    }
    const Json::Value& encryptions = root["encryptions"];
    // Null is let through: the loop then finds no elements and the result is NoKeyEntry.
    if (!encryptions.isNull() && !encryptions.isArray()) {
        return SettingsFailure::Unparsable;
    }
    const Json::Value* entry = nullptr;
    for (const Json::Value& element : encryptions) {
        // isObject() has to come first, since indexing a string or number element by name throws.
        // The first match wins; later entries of the same name are ignored.
        if (element.isObject() && element["name"].isString() &&
            element["name"].asString() == "printPrivateChannel") {
            entry = &element;
            break;
        }
    }
    if (entry == nullptr) {
        return SettingsFailure::NoKeyEntry;
    }
    Json::Value method;
    Json::Value context;
    // The order matters: method must be filled before context is read from it. A missing "method"
    // becomes an empty object, so the walk goes on and ends with empty texts.
    if (!memberObject(*entry, "method", method) || !memberObject(method, "context", context) ||
        !memberText(context, "key", keyText) || !memberText(context, "checkValue", checkText)) {
        return SettingsFailure::WrongKey;
    }
    return SettingsFailure::None;
}

} // namespace

SecurityUtil::SecurityUtil() : builtinKey(FilterSettings().builtinKey()) {}

SecurityUtil::SecurityUtil(std::shared_ptr<Client> client, const FilterSettings::Key& builtinKey)
    : client(std::move(client)), builtinKey(builtinKey) {}

// The vector and the client move, but the built-in key is copied, so both objects hold it and each
// destructor wipes its own copy. The length is a plain integer that moving would leave behind,
// hence the reset.
SecurityUtil::SecurityUtil(SecurityUtil&& other) noexcept
    : printKey(std::move(other.printKey)), printKeyLen(other.printKeyLen), client(std::move(other.client)),
      builtinKey(other.builtinKey) {
    other.printKey.clear();
    other.printKeyLen = 0;
}

SecurityUtil& SecurityUtil::operator=(SecurityUtil&& other) noexcept {
    // Without this test, self-assignment would wipe the very key it is meant to keep.
    if (this != &other) {
        wipeKey();
        printKey = std::move(other.printKey);
        printKeyLen = other.printKeyLen;
        client = std::move(other.client);
        builtinKey = other.builtinKey;
        other.printKey.clear();
        other.printKeyLen = 0;
    }
    return *this;
}

SecurityUtil::~SecurityUtil() {
    wipeKey();
    OPENSSL_cleanse(builtinKey.data(), builtinKey.size());
}

// Cleansing comes before clear(), which sets the size to 0 and would leave nothing to overwrite.
// OPENSSL_cleanse is not optimized away as a plain memset before release could be. printKeyLen is
// not touched, so callers that go on using the object set it themselves.
void SecurityUtil::wipeKey() {
    OPENSSL_cleanse(printKey.data(), printKey.size());
    printKey.clear();
}

int SecurityUtil::getSecuritySetting(const std::string& token) {
    GetSecuritySettingsArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_getSecuritySettingsArgs(args);
    ResponseContext reply;
    client->getSecuritySettings(reply, request);
    // A reply without the method's response carries no settings: its default result code would
    // read as success and its empty text as "not JSON".
    GetSecuritySettingsResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kFailed;
    }
    if (response.resultCode != 0) {
        return response.resultCode;
    }

    std::string keyText;
    std::string checkText;
    SettingsFailure failure = SettingsFailure::None;
    // jsoncpp throws instead of returning false in some cases, for example when values are nested
    // beyond its stack limit.
    try {
        failure = readKeyTexts(response.settings, keyText, checkText);
    } catch (const std::exception&) {
        failure = SettingsFailure::Unparsable;
    }
    if (failure == SettingsFailure::None && unwrapPrintKey(keyText, checkText) != 0) {
        failure = SettingsFailure::WrongKey;
    }
    switch (failure) {
    case SettingsFailure::None:
        return 0;
    case SettingsFailure::NotJson:
        logLine("ERROR: getSecuritySetting error : 返回值非json\n");
        break;
    case SettingsFailure::Unparsable:
        logLine("ERROR: getSecuritySetting error : 解析返回值失败\n");
        break;
    case SettingsFailure::NoKeyEntry:
        logLine("ERROR: getSecuritySetting error : 获取秘钥错误\n");
        break;
    case SettingsFailure::WrongKey:
        logLine("ERROR: getSecuritySetting error : 秘钥错误\n");
        break;
    }
    return kFailed;
}

int SecurityUtil::unwrapPrintKey(const std::string& keyText, const std::string& checkText) {
    const std::vector<uint8_t> wrapped = decodeBase64(keyText);
    const std::vector<uint8_t> check = decodeBase64(checkText);
    std::vector<uint8_t> unwrapped;
    if (!pelloran::unwrapPrintKey(builtinKey.data(), wrapped.data(), wrapped.size(), check.data(),
                                  check.size(), unwrapped)) {
        return kFailed;
    }
    // The old key goes only after the new one has proved itself. Moving over it directly would
    // release its buffer with the bytes still in it.
    wipeKey();
    printKey = std::move(unwrapped);
    printKeyLen = static_cast<int32_t>(printKey.size());
    return 0;
}
