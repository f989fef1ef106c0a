/*
 * Wraps print keys as a printer would, by encrypting them under the built-in key and
 * Base64-encoding the result, and checks which ones SecurityUtil accepts, refuses or keeps. The
 * helpers build both inputs of unwrapPrintKey: the wrapped key, and a check value that is a fixed
 * plaintext encrypted under the print key itself. The PrintKeyUnwrap tests hand these texts over
 * directly. The SecuritySettingsCall tests put them into JSON settings returned by a loopback
 * server, so the key passes through the remote call and the JSON lookup before it is unwrapped.
 */
#include "SecurityUtil.h"

#include "LoopbackPrinter.h"
#include "TemporaryFolder.h"
#include "Utils.h"

#include <Sm4Cipher.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The last byte matters: 0xc0 (192) is no valid padding length for a 16-byte block, and the case
// "key cut to one block" relies on that to be refused.
const Bytes kPrintKey = {0x5a, 0x11, 0x93, 0x0e, 0x7c, 0xd4, 0x28, 0xb6,
                         0x01, 0xef, 0x42, 0x9d, 0x63, 0xa8, 0x3f, 0xc0};

Bytes builtinKey() {
    const FilterSettings::Key key = FilterSettings().builtinKey();
    return Bytes(key.begin(), key.end());
}

// The cipher pads, so the output is longer than the input: 8 bytes become 16, and 16 bytes become
// 32 because a full block gains a whole block of padding.
Bytes encrypt(const Bytes& key, const Bytes& plain) {
    const Sm4Cipher cipher(key.data());
    int64_t len = 0;
    // With a null output this call only reports the length needed; the second call then fills a
    // buffer of exactly that size.
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), nullptr, &len);
    Bytes out(static_cast<size_t>(len));
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), out.data(), &len);
    return out;
}

std::string base64(const Bytes& bytes) {
    // Four characters for every three bytes begun, plus one for the terminating NUL that
    // base64Encode writes. For 16 bytes that is 4 * 6 + 1 = 25.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    // Cuts the text to the returned length, which leaves the NUL out: 25 becomes 24.
    text.resize(
        static_cast<size_t>(base64Encode(bytes.data(), static_cast<unsigned int>(bytes.size()), &text[0])));
    return text;
}

// Taken from SecurityUtil's own constant, so these check values follow it if it changes;
// ChecksTheKeyAgainstEightZeroBytes is the test that pins its value.
Bytes checkPlaintext() {
    Bytes plain(8);
    hexToBytes(SecurityUtil::kCheckPlaintextHex, plain.data(), nullptr);
    return plain;
}

std::string wrappedKey(const Bytes& key = kPrintKey) {
    return base64(encrypt(builtinKey(), key));
}

std::string checkValue(const Bytes& key = kPrintKey) {
    return base64(encrypt(key, checkPlaintext()));
}

// Encrypts raw blocks without padding: lets a test choose the decrypted padding bytes.
Bytes encryptBlocks(const Bytes& key, const Bytes& blocks) {
    Bytes padded = encrypt(key, blocks);
    // The blocks are encrypted independently of each other, so dropping the padding block that
    // encrypt added leaves the others decryptable. The size of blocks must be a multiple of 16, or
    // the cut would fall inside a block.
    padded.resize(blocks.size());
    return padded;
}

// n must not exceed the size of bytes.
Bytes firstBytes(const Bytes& bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + n);
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The tcpChannel entry comes first and its "AAAA" decodes to just 3 bytes, so a lookup that took
// the first entry instead of the named one would fail. The arguments go in unescaped, which suits
// Base64 text but not quotes or backslashes.
std::string settingsWith(const std::string& key, const std::string& check) {
    return R"({"printerSwitch":1,"encryptions":[{"name":"tcpChannel","method":{"algorithm":"SM4",
        "context":{"key":"AAAA","checkValue":"AAAA"}}},{"name":"printPrivateChannel","method":{"algorithm":"SM4",
        "context":{"key":")" +
           key + R"(","checkValue":")" + check + R"("}}}]})";
}

// Answers with whatever reply holds at that moment and keeps the request, so that a test can look
// at what the client really sent.
class SecurityPrinter : public qv::rpc::gen::SecurityServerNull {
public:
    qv::rpc::model::ResponseContext reply;
    qv::rpc::model::RequestContext lastRequest;

    void getSecuritySettings(qv::rpc::model::ResponseContext& _return,
                             const qv::rpc::model::RequestContext& request) override {
        lastRequest = request;
        _return = reply;
    }
};

// The order of the members matters: server needs printer, and util connects to server while it is
// being constructed. Each test gets a fresh fixture, so util starts without a key.
class SecuritySettingsCall : public ::testing::Test {
protected:
    std::shared_ptr<SecurityPrinter> printer = std::make_shared<SecurityPrinter>();
    LoopbackPrinter server{"SecurityService",
                           std::make_shared<qv::rpc::gen::SecurityServerProcessor>(printer)};
    SecurityUtil util{std::make_shared<qv::rpc::SecurityServerClient>(server.connect())};

    // The call's result and what it wrote to standard error.
    std::pair<int, std::string> callWith(const std::string& settings, int resultCode = 0) {
        qv::rpc::model::GetSecuritySettingsResponse response;
        response.__set_resultCode(static_cast<qv::rpc::model::ResultCode::type>(resultCode));
        response.__set_settings(settings);
        // Starts from an empty reply, so nothing is left over from an earlier call in the same
        // test.
        printer->reply = qv::rpc::model::ResponseContext();
        printer->reply.__set_getSecuritySettingsResponse(response);
        ::testing::internal::CaptureStderr();
        // The result is stored first, so the capture of standard error ends only after the call
        // has returned.
        const int result = util.getSecuritySetting("token-42");
        return {result, ::testing::internal::GetCapturedStderr()};
    }
};

} // namespace

TEST(PrintKeyUnwrap, AcceptsAKeyThatPassesTheCheck) {
    const std::string keyText = wrappedKey();
    // 16 key bytes plus 16 of padding give 32 bytes, or 44 Base64 characters. The 8-byte check
    // plaintext is padded to 16 bytes, or 24 characters.
    ASSERT_EQ(keyText.size(), 44U);
    ASSERT_EQ(checkValue().size(), 24U);
    SecurityUtil util;
    ASSERT_EQ(util.unwrapPrintKey(keyText, checkValue()), 0);
    ASSERT_EQ(util.getPrintKeyLen(), 16);
    EXPECT_EQ(Bytes(util.getPrintKey(), util.getPrintKey() + 16), kPrintKey);

    // Only the first 16 bytes of the check value count.
    Bytes longCheck = encrypt(kPrintKey, checkPlaintext());
    // Makes the check value 22 bytes long; the six extra bytes must not change the outcome.
    longCheck.insert(longCheck.end(), {1, 2, 3, 4, 5, 6});
    SecurityUtil second;
    EXPECT_EQ(second.unwrapPrintKey(keyText, base64(longCheck)), 0);
}

TEST(PrintKeyUnwrap, AcceptsAKeyWrappedByTheOpensslTool) {
    // The openssl tool shares no code with our cipher: what it wraps the printer could have wrapped.
    const TemporaryFolder folder;
    const std::string path = folder.write("print-key.bin", std::string(kPrintKey.begin(), kPrintKey.end()));
    // The option -w0 keeps base64 from adding a line feed, so the output is exactly the 44
    // characters of the key text.
    const std::string command =
        "openssl enc -sm4-ecb -K " + hex(builtinKey()) + " -nosalt -in " + path + " | base64 -w0";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char output[128] = {};
    const size_t n = fread(output, 1, sizeof output - 1, pipe);
    // The shell's exit status is that of base64, the last command in the pipe. A failing openssl
    // shows up in the length check that follows instead.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(n, 44U);
    SecurityUtil util;
    EXPECT_EQ(util.unwrapPrintKey(std::string(output, n), checkValue()), 0);
    EXPECT_EQ(Bytes(util.getPrintKey(), util.getPrintKey() + 16), kPrintKey);
}

TEST(PrintKeyUnwrap, ChecksTheKeyAgainstEightZeroBytes) {
    // The printer's security settings carry the encryption of eight zero bytes under the print key.
    SecurityUtil util;
    // The plaintext is spelled out here rather than taken from checkPlaintext, which would agree
    // with SecurityUtil whatever the constant said.
    EXPECT_EQ(util.unwrapPrintKey(wrappedKey(), base64(encrypt(kPrintKey, Bytes(8, 0)))), 0);
    EXPECT_EQ(util.unwrapPrintKey(wrappedKey(), base64(encrypt(kPrintKey, Bytes(8, 1)))), -1);
}

TEST(PrintKeyUnwrap, RefusesWrongKeysChecksAndLengthsWithoutTouchingTheKeptKey) {
    const Bytes otherBuiltin = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Unwraps to 8 bytes. Its case pairs it with the check value of the same bytes filled up with
    // zeros to 16, so it would pass if a short key were used from a zeroed buffer without a look
    // at its length.
    const Bytes shortKey(8, 0x33);
    // Code that read only the last padding byte would strip 4 bytes, find the right key in the
    // first 16 and pass the check. The case therefore fails only if all the padding bytes are
    // compared.
    Bytes badPadding(kPrintKey);
    badPadding.insert(badPadding.end(),
                      {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4}); // last byte 4, others not
    Bytes zeroPadding(kPrintKey);
    zeroPadding.insert(zeroPadding.end(), 16, 0);

    // Each case spoils one thing and leaves the rest as it should be, so that a refusal points to
    // that one rule. For example, "!!!!" replaces the first four characters, which keeps the
    // length at 44.
    struct Case {
        const char* what;
        std::string keyText;
        std::string checkText;
    } cases[] = {
        {"key wrapped under another built-in key", base64(encrypt(otherBuiltin, kPrintKey)), checkValue()},
        {"check value of another key", wrappedKey(), checkValue(otherBuiltin)},
        {"check value one bit off", wrappedKey(),
         [] {
             Bytes c = encrypt(kPrintKey, checkPlaintext());
             // Flips a bit in the last byte of the block, so a comparison that stopped short of 16
             // bytes would miss it.
             c[15] ^= 1;
             return base64(c);
         }()},
        {"check value shorter than a block", wrappedKey(),
         base64(firstBytes(encrypt(kPrintKey, checkPlaintext()), 15))},
        {"empty check value", wrappedKey(), ""},
        {"empty key", "", checkValue()},
        {"key not Base64", "!!!!" + wrappedKey().substr(4), checkValue()},
        {"key length not a multiple of 4", wrappedKey().substr(0, 43), checkValue()},
        {"key of 15 bytes", base64(Bytes(15, 7)), checkValue()},
        {"key of 20 bytes", base64(Bytes(20, 7)), checkValue()},
        {"key shorter than 16 bytes once unwrapped", base64(encrypt(builtinKey(), shortKey)),
         checkValue(Bytes{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"padding bytes that disagree", base64(encryptBlocks(builtinKey(), badPadding)), checkValue()},
        {"padding byte 0", base64(encryptBlocks(builtinKey(), zeroPadding)), checkValue()},
        {"key cut to one block", base64(firstBytes(encrypt(builtinKey(), kPrintKey), 16)), checkValue()},
    };

    const Bytes previous = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SecurityUtil util;
        // Every case begins with a good key already kept. A failed unwrap that wrote its result
        // before finishing the checks would show up as a changed key below.
        ASSERT_EQ(util.unwrapPrintKey(base64(encrypt(builtinKey(), previous)), checkValue(previous)), 0);
        EXPECT_EQ(util.unwrapPrintKey(c.keyText, c.checkText), -1);
        ASSERT_EQ(util.getPrintKeyLen(), 16);
        EXPECT_EQ(Bytes(util.getPrintKey(), util.getPrintKey() + 16), previous);
    }
}

// Covers move assignment and then move construction, with the key passing through both. Nothing is
// expected of the objects moved from.
TEST(PrintKeyUnwrap, MovingTransfersTheKey) {
    SecurityUtil from;
    ASSERT_EQ(from.unwrapPrintKey(wrappedKey(), checkValue()), 0);
    SecurityUtil to;
    to = std::move(from);
    EXPECT_EQ(to.getPrintKeyLen(), 16);
    EXPECT_EQ(Bytes(to.getPrintKey(), to.getPrintKey() + 16), kPrintKey);
    SecurityUtil moved(std::move(to));
    EXPECT_EQ(Bytes(moved.getPrintKey(), moved.getPrintKey() + 16), kPrintKey);
}

TEST(PrintKeyUnwrap, UsesTheBuiltInKeyItIsGiven) {
    FilterSettings::Key deploymentKey{};
    for (size_t i = 0; i < deploymentKey.size(); ++i) {
        // Gives the bytes 0xA0 to 0xAF, a key different from the default built-in one.
        deploymentKey[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const Bytes keyBytes(deploymentKey.begin(), deploymentKey.end());
    // No client is needed, since unwrapPrintKey works on its arguments and the built-in key alone.
    SecurityUtil util(nullptr, deploymentKey);
    EXPECT_EQ(util.unwrapPrintKey(base64(encrypt(keyBytes, kPrintKey)), checkValue()), 0);
    // The given key replaces the default instead of being tried besides it: a key wrapped under
    // the default is now refused.
    EXPECT_EQ(util.unwrapPrintKey(wrappedKey(), checkValue()), -1);
}

TEST_F(SecuritySettingsCall, UnwrapsThePrintChannelKey) {
    const auto [result, log] = callWith(settingsWith(wrappedKey(), checkValue()));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(util.getPrintKeyLen(), 16);
    EXPECT_EQ(Bytes(util.getPrintKey(), util.getPrintKey() + 16), kPrintKey);
    EXPECT_TRUE(printer->lastRequest.__isset.getSecuritySettingsArgs);
    EXPECT_EQ(printer->lastRequest.getSecuritySettingsArgs.token, "token-42");
    // The request carries the token alone; the optional context must stay unset.
    EXPECT_FALSE(printer->lastRequest.getSecuritySettingsArgs.__isset.context);
}

TEST_F(SecuritySettingsCall, ReportsEachKindOfBadSettings) {
    // Despite its wording, "the returned value is not JSON" is also the answer to valid JSON in
    // which the word encryptions is missing, such as {"printerSwitch":1}.
    const std::string notJson = "ERROR: getSecuritySetting error : 返回值非json\n";
    // "Parsing the returned value failed": the text is JSON, but its top level is not an object or
    // encryptions is neither an array nor null.
    const std::string unparsable = "ERROR: getSecuritySetting error : 解析返回值失败\n";
    // "Error getting the key": no entry has exactly the name printPrivateChannel. Letter case
    // counts, and entries of other types are passed over.
    const std::string noEntry = "ERROR: getSecuritySetting error : 获取秘钥错误\n";
    // "Key error": the entry was found, but its key or check value is absent, of the wrong type or
    // refused by the unwrapping.
    const std::string wrongKey = "ERROR: getSecuritySetting error : 秘钥错误\n";
    const std::string key = wrappedKey();
    const std::string check = checkValue();
    // A key and check value that would be accepted, so that in its case only the capital P of the
    // entry's name can be the cause of the failure.
    const std::string goodContext = R"({"key":")" + key + R"(","checkValue":")" + check + R"("})";

    struct Case {
        std::string settings;
        std::string message;
    } cases[] = {
        {"", notJson},
        {R"({"printerSwitch":1})", notJson},
        {"encryptions: none", notJson},
        {R"({"encryptions":[)", notJson},
        {R"({"encryptions":{}})", unparsable},
        {R"({"encryptions":"printPrivateChannel"})", unparsable},
        {R"(["encryptions"])", unparsable},
        {R"({"encryptions":[]})", noEntry},
        {R"({"encryptions":null})", noEntry},
        {R"({"note":"encryptions"})", noEntry},
        {R"({"encryptions":[{"name":"PrintPrivateChannel","method":{"context":)" + goodContext + "}}]}",
         noEntry},
        {R"({"encryptions":[{"name":1},null,"printPrivateChannel",{"name":["printPrivateChannel"]}]})",
         noEntry},
        {R"({"encryptions":[{"name":"printPrivateChannel","method":{}}]})", wrongKey},
        {R"({"encryptions":[{"name":"printPrivateChannel"}]})", wrongKey},
        {R"({"encryptions":[{"name":"printPrivateChannel","method":{"context":{"key":true,"checkValue":false}}}]})",
         wrongKey},
        // Shapes that no settings text has: failures of the call, never an exception.
        {R"({"encryptions":[{"name":"printPrivateChannel","method":{"context":{"key":123,"checkValue":"x"}}}]})",
         wrongKey},
        {R"({"encryptions":[{"name":"printPrivateChannel","method":{"context":{"key":[1],"checkValue":"x"}}}]})",
         wrongKey},
        {R"({"encryptions":[{"name":"printPrivateChannel","method":{"context":"k"}}]})", wrongKey},
        {R"({"encryptions":[{"name":"printPrivateChannel","method":[1]}]})", wrongKey},
        {settingsWith(key, checkValue(Bytes(16, 1))), wrongKey},
        {settingsWith("", ""), wrongKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const auto [result, log] = callWith(c.settings);
        EXPECT_EQ(result, -1);
        // Compares the whole output, so a failure must write its one message and nothing more.
        EXPECT_EQ(log, c.message);
    }
}

TEST_F(SecuritySettingsCall, TheFirstPrintChannelEntryCounts) {
    const std::string first = R"({"name":"printPrivateChannel","method":{"context":{"key":")" + wrappedKey() +
                              R"(","checkValue":")" + checkValue() + R"("}}})";
    const std::string second =
        R"({"name":"printPrivateChannel","method":{"context":{"key":"AAAA","checkValue":"AAAA"}}})";
    EXPECT_EQ(callWith(R"({"encryptions":[)" + first + "," + second + "]}").first, 0);
    // A bad first entry fails the call even though a good one follows; there is no falling back to
    // later entries.
    EXPECT_EQ(callWith(R"({"encryptions":[)" + second + "," + first + "]}").first, -1);
}

TEST_F(SecuritySettingsCall, PassesThePrintersResultCodeOn) {
    // The settings themselves are good, so the key staying empty shows that they are not used when
    // the result code is not 0.
    const auto [result, log] = callWith(settingsWith(wrappedKey(), checkValue()), 10007);
    EXPECT_EQ(result, 10007);
    EXPECT_EQ(log, "");
    EXPECT_EQ(util.getPrintKeyLen(), 0);
    EXPECT_EQ(util.getPrintKey(), nullptr);
}
