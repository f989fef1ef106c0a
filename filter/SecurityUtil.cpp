#include "SecurityUtil.h"

#include "Utils.h"

#include <ResponseFields.h>
#include <Sm4Cipher.h>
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
constexpr size_t kCheckPlaintextLength = 8;

enum class SettingsFailure { None, NotJson, Unparsable, NoKeyEntry, WrongKey };

// A buffer that holds key material and wipes it when it goes.
struct SecretBuffer {
    std::vector<uint8_t> bytes;
    explicit SecretBuffer(size_t size) : bytes(size) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
};

// The decoded bytes of a Base64 text; empty when the text is not Base64.
std::vector<uint8_t> decodeBase64(const std::string& text) {
    std::vector<uint8_t> bytes(3 * text.size() / 4 + 1);
    const int n = base64Decode(text.data(), static_cast<unsigned int>(text.size()), bytes.data());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// Member text as the settings carry it: a string's characters, empty when missing or null, and
// "true"/"false" for booleans. Anything else (number, list, object) cannot be a key.
bool memberText(const Json::Value& object, const char* name, std::string& text) {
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

SettingsFailure readKeyTexts(const std::string& settings, std::string& keyText, std::string& checkText) {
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
    if (!root.isObject()) {
        return SettingsFailure::Unparsable;
    }
    const Json::Value& encryptions = root["encryptions"];
    if (!encryptions.isNull() && !encryptions.isArray()) {
        return SettingsFailure::Unparsable;
    }
    const Json::Value* entry = nullptr;
    for (const Json::Value& element : encryptions) {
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

SecurityUtil::SecurityUtil(SecurityUtil&& other) noexcept
    : printKey(std::move(other.printKey)), printKeyLen(other.printKeyLen), client(std::move(other.client)),
      builtinKey(other.builtinKey) {
    other.printKey.clear();
    other.printKeyLen = 0;
}

SecurityUtil& SecurityUtil::operator=(SecurityUtil&& other) noexcept {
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
    // Nothing is decrypted unless the wrapped key is whole blocks of ciphertext.
    const std::vector<uint8_t> wrapped = decodeBase64(keyText);
    if (wrapped.empty() || wrapped.size() % Sm4Cipher::kBlockSize != 0) {
        return kFailed;
    }
    SecretBuffer plain(wrapped.size());
    int64_t plainLen = 0;
    if (!Sm4Cipher(builtinKey.data())
             .decrypt(wrapped.data(), static_cast<int64_t>(wrapped.size()), plain.bytes.data(), &plainLen)) {
        return kFailed;
    }
    // Every padding byte must carry the padding length, and what remains must hold a whole key:
    // a wrong built-in key fails here instead of keying a cipher with stray bytes.
    const uint8_t pad = plain.bytes[wrapped.size() - 1];
    for (size_t i = wrapped.size() - pad; i < wrapped.size(); ++i) {
        if (plain.bytes[i] != pad) {
            return kFailed;
        }
    }
    if (plainLen < Sm4Cipher::kKeySize) {
        return kFailed;
    }

    uint8_t checkPlain[kCheckPlaintextLength];
    hexToBytes(kCheckPlaintextHex, checkPlain, nullptr);
    int64_t checkLen = 0;
    const Sm4Cipher printCipher(plain.bytes.data());
    printCipher.encrypt(checkPlain, kCheckPlaintextLength, nullptr, &checkLen);
    std::vector<uint8_t> expected(static_cast<size_t>(checkLen));
    printCipher.encrypt(checkPlain, kCheckPlaintextLength, expected.data(), &checkLen);

    // Only the first block of the check value counts; a shorter value cannot match.
    const std::vector<uint8_t> check = decodeBase64(checkText);
    if (check.size() < static_cast<size_t>(Sm4Cipher::kBlockSize) ||
        CRYPTO_memcmp(check.data(), expected.data(), Sm4Cipher::kBlockSize) != 0) {
        return kFailed;
    }

    wipeKey();
    printKey.assign(plain.bytes.begin(), plain.bytes.begin() + plainLen);
    printKeyLen = static_cast<int32_t>(plainLen);
    return 0;
}
