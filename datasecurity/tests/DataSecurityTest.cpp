/*
 * Checks the password rules, the lookup of algorithm names, MD5 and SM4, partly from tables of
 * cases and partly against other programs. For the latter, fileWith puts the input in a temporary
 * file, md5sumHex or opensslSm4 runs a command on it through runCommand, and the test compares
 * that output with what DataSecurity returns. So a run needs a shell that finds md5sum and an
 * openssl with SM4. The tests share only the constant kKey and may run in any order. Failure of
 * the codec is a null array, which the tests tell apart from an empty one with isNull.
 */
#include "DataSecurity.h"
#include "DSAlgoSM4.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using ds::DataSecurity;
using ds::DecodeType;
using ds::EncodeType;

// Exactly 16 bytes, the shortest key SM4 accepts here: cutting one byte makes it unusable, and
// bytes added after it must change nothing.
const QByteArray kKey = QByteArray::fromHex("0123456789abcdeffedcba9876543210");

// --- password rules ---------------------------------------------------------------------------

struct OnePasswordCase {
    QString password;
    bool strict;
    // Written as a plain number in the tables, not as a PasswordResult, so that renumbering the
    // enum makes these tests fail.
    int expected;
};

TEST(DataSecurityPassword, OnePasswordFormAppliesEachRuleAtItsBoundary) {
    const QString chinese8 = QString::fromUtf8("安全打印密码口令"); // 8 characters, 24 UTF-8 bytes
    // The rows also fix the order of the strict checks: length comes before composition. Seven
    // Chinese characters break both rules and give 20005, while eight give 20006. Counted in UTF-8
    // bytes, those eight would be 24 and give 20005 instead. "Abc123" with the emoji is 6 + 2 = 8
    // units, so it passes the length check and fails on composition; with one digit less it is 7
    // units and fails on length.
    const std::vector<OnePasswordCase> cases = {
        {"", true, 10006},
        {"", false, 10006},
        {"x", false, 10000},
        {"!! ?", false, 10000},
        {"Abcdef12", true, 10000},              // 8: shortest accepted
        {"Abcdef1", true, 20005},               // 7
        {"Abcdefghij1234567890", true, 10000},  // 20: longest accepted
        {"Abcdefghij12345678901", true, 20005}, // 21
        {"1aB45678", true, 10000},
        {"abcdef12", true, 20006}, // no upper-case letter
        {"ABCDEF12", true, 20006}, // no lower-case letter
        {"Abcdefgh", true, 20006}, // no digit
        {"12345678", true, 20006}, // digits only
        {"Abcdef1!", true, 20006}, // punctuation
        {"Abcd ef1", true, 20006}, // space
        {"Abcdef1_", true, 20006}, // underscore is no letter or digit here
        {"Abcdefg1\n", true, 20006},
        {QString::fromUtf8("Abcdef1密"), true, 20006},
        {QString::fromUtf8("Abcdef1２"), true, 20006}, // full-width digit
        {QString::fromUtf8("Äbcdef12"), true, 20006},
        // Length counts UTF-16 characters, not UTF-8 bytes.
        {chinese8, true, 20006},
        {QString::fromUtf8("安全打印密码口"), true, 20005},
        {QString::fromUtf8("Ab1安全打印密码口令安全打印密码口令"), true, 20006}, // 19 characters
        // The emoji is one character but two UTF-16 units.
        {QString::fromUtf8("Abc123😀"), true, 20006},
        {QString::fromUtf8("Abc12😀"), true, 20005},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message. The expectation below does not stop the loop, so one
        // run reports every failing row.
        SCOPED_TRACE(c.password.toStdString() + (c.strict ? " strict" : " lax"));
        EXPECT_EQ(DataSecurity::verifyPassword(c.password, c.strict), c.expected);
    }
}

// The password is 8 + 1 + 2 = 11 characters long, so its length is in range and only the
// composition check can refuse it. A check that stopped at the NUL would see just "Abcdef12" and
// return 10000.
TEST(DataSecurityPassword, RejectsCharactersHiddenBehindAnEmbeddedNul) {
    QString password = QStringLiteral("Abcdef12");
    password.append(QChar(0));
    password.append(QStringLiteral("!?"));
    EXPECT_EQ(DataSecurity::verifyPassword(password, true), 20006);
    // "old" is neither empty nor equal to the new password, so this form gets as far as the strict
    // rules too.
    EXPECT_EQ(DataSecurity::verifyPassword(QStringLiteral("old"), password, true), 20006);
}

// One row serves both change forms. The form with two passwords never sees confirmPassword, so the
// two expected results differ where the confirmation does not match.
struct ChangeCase {
    QString oldPassword;
    QString newPassword;
    QString confirmPassword;
    bool strict;
    int expectedTwo;   // verifyPassword(old, new, strict)
    int expectedThree; // verifyPassword(old, new, confirm, strict)
};

// The order shown is confirmation, emptiness, equality, then the strict rules. Two empty passwords
// are also equal, yet give 20001 and not 20002; an empty new password is also too short, yet does
// not give 20005. An empty password gives 20001 here, but 10006 in the form that takes one
// password.
TEST(DataSecurityPassword, ChangeFormsCheckInTheirOrder) {
    const std::vector<ChangeCase> cases = {
        {"", "", "", true, 20001, 20001},
        {"Oldpass1", "", "", true, 20001, 20001},
        {"", "Newpass1", "Newpass1", true, 20001, 20001},
        {"", "Newpass1", "Newpass1", false, 20001, 20001},
        // The confirmation is compared before anything else.
        {"Oldpass1", "", "Newpass1", true, 20001, 20003},
        {"", "", "x", false, 20001, 20003},
        {"Oldpass1", "Newpass1", "Newpass2", true, 10000, 20003},
        {"Oldpass1", "Newpass1", "newpass1", false, 10000, 20003},
        // Equality is exact: case and trailing spaces count.
        {"Samepass1", "Samepass1", "Samepass1", true, 20002, 20002},
        {"Samepass1", "Samepass1", "Samepass1", false, 20002, 20002},
        {"Samepass1", "samepass1", "samepass1", true, 20006, 20006},
        {"Samepass1", "Samepass1 ", "Samepass1 ", true, 20006, 20006},
        // Without strict, length and composition are not looked at.
        {"a", "b", "b", false, 10000, 10000},
        {"Oldpass1", "x!", "x!", false, 10000, 10000},
        // With strict, only the new password is held to the rules.
        {"x", "Newpass1", "Newpass1", true, 10000, 10000},
        {"Oldpass1", "Newpas1", "Newpas1", true, 20005, 20005},
        {"Oldpass1", "Newpass1Newpass1Newp", "Newpass1Newpass1Newp", true, 10000, 10000},
        {"Oldpass1", "Newpass1Newpass1Newpa", "Newpass1Newpass1Newpa", true, 20005, 20005},
        {"Oldpass1", "newpass1", "newpass1", true, 20006, 20006},
        {"Oldpass1", "NEWPASS1", "NEWPASS1", true, 20006, 20006},
        {"Oldpass1", "Newpassx", "Newpassx", true, 20006, 20006},
        {"Oldpass1", "New-pass1", "New-pass1", true, 20006, 20006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldPassword.toStdString() + " -> " + c.newPassword.toStdString() + " / " +
                     c.confirmPassword.toStdString() + (c.strict ? " strict" : " lax"));
        EXPECT_EQ(DataSecurity::verifyPassword(c.oldPassword, c.newPassword, c.strict), c.expectedTwo);
        EXPECT_EQ(DataSecurity::verifyPassword(c.oldPassword, c.newPassword, c.confirmPassword, c.strict),
                  c.expectedThree);
    }
}

// --- algorithm names ----------------------------------------------------------------------------

TEST(DataSecurityAlgorithm, ResolvesNamesWithoutRegardToCase) {
    // MD5 is a name for encoding only, since a digest cannot be turned back, so its decode column
    // is DecodeNone. The last rows show that a name has to match as a whole: it is not trimmed,
    // and neither a shorter nor a longer name is taken for SM4.
    const struct {
        const char* name;
        EncodeType encode;
        DecodeType decode;
    } cases[] = {
        {"MD5", EncodeType::EncodeMD5, DecodeType::DecodeNone},
        {"md5", EncodeType::EncodeMD5, DecodeType::DecodeNone},
        {"mD5", EncodeType::EncodeMD5, DecodeType::DecodeNone},
        {"AES", EncodeType::EncodeAES, DecodeType::DecodeAES},
        {"aEs", EncodeType::EncodeAES, DecodeType::DecodeAES},
        {"SM4", EncodeType::EncodeSM4, DecodeType::DecodeSM4},
        {"sm4", EncodeType::EncodeSM4, DecodeType::DecodeSM4},
        {"Sm4", EncodeType::EncodeSM4, DecodeType::DecodeSM4},
        {"", EncodeType::EncodeNone, DecodeType::DecodeNone},
        {"SM", EncodeType::EncodeNone, DecodeType::DecodeNone},
        {"SM44", EncodeType::EncodeNone, DecodeType::DecodeNone},
        {" SM4", EncodeType::EncodeNone, DecodeType::DecodeNone},
        {"MD5 ", EncodeType::EncodeNone, DecodeType::DecodeNone},
        {"SHA1", EncodeType::EncodeNone, DecodeType::DecodeNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DataSecurity::getEncodeType(QString::fromLatin1(c.name)), c.encode);
        EXPECT_EQ(DataSecurity::getDecodeType(QString::fromLatin1(c.name)), c.decode);
    }
    // SM4 has a different number in each enum because DecodeType has no MD5 entry. A number must
    // not be carried from one to the other: 2 is AES for encoding but SM4 for decoding.
    EXPECT_EQ(static_cast<int>(EncodeType::EncodeSM4), 3);
    EXPECT_EQ(static_cast<int>(DecodeType::DecodeSM4), 2);
}

TEST(DataSecurityAlgorithm, TypesAndNamesWithoutAnAlgorithmGiveNullResults) {
    const QByteArray data("some data");
    // EncodeNone, AES and a number beyond each end of the enum. The enum's underlying type is int,
    // so casting 4 or -1 is well defined and the value reaches encode unchanged.
    for (int type : {0, 2, 4, -1}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(DataSecurity::encode(static_cast<EncodeType>(type), data, kKey).isNull());
    }
    // The list differs from the one above because 2 is SM4 here, and 3, which is SM4 for encoding,
    // names nothing.
    for (int type : {0, 1, 3, -1}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(DataSecurity::decode(static_cast<DecodeType>(type), data, kKey).isNull());
    }
    for (const char* name : {"", "AES", "none", "SM4x"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DataSecurity::encode(QString::fromLatin1(name), data, kKey).isNull());
    }
    for (const char* name : {"", "AES", "MD5", "md5"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DataSecurity::decode(QString::fromLatin1(name), data, kKey).isNull());
    }
}

// --- independent references: md5sum and openssl --------------------------------------------------

struct PipeCloser {
    // A stream from popen has to be closed with pclose, which also waits for the child process.
    // The exit status is dropped; the callers judge a command by the size of its output.
    void operator()(FILE* f) const { pclose(f); }
};

// Returns what the command writes to standard output. popen succeeds even when the shell cannot
// find the program, and the result is then empty, which the size assertions in the tests catch.
QByteArray runCommand(const std::string& command) {
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so the failure is added by hand.
        ADD_FAILURE() << "cannot run " << command;
        return QByteArray();
    }
    QByteArray out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        // The length is passed because ciphertext may hold zero bytes, at which an append of a C
        // string would stop.
        out.append(buffer, static_cast<int>(n));
    }
    return out;
}

// Writes data to a temporary file that lives as long as the returned object.
std::unique_ptr<QTemporaryFile> fileWith(const QByteArray& data) {
    auto file = std::make_unique<QTemporaryFile>();
    EXPECT_TRUE(file->open());
    EXPECT_EQ(file->write(data), data.size());
    // The command opens the file by name in another process and would miss whatever is still in
    // this object's write buffer.
    file->flush();
    return file;
}

QByteArray md5sumHex(const QByteArray& data) {
    // Held in a local until the command has finished, as destroying the object deletes the file.
    const auto file = fileWith(data);
    const QByteArray line = runCommand("md5sum '" + file->fileName().toStdString() + "'");
    // md5sum prints 32 hex digits and then the file name; only the digits are kept.
    return line.left(32);
}

// The command pads by default and in ECB mode takes no initialisation vector, so its output is the
// bare ciphertext. -K wants the key in hex: 16 bytes become 32 digits.
QByteArray opensslSm4(const QByteArray& data, const QByteArray& key) {
    const auto file = fileWith(data);
    return runCommand("openssl enc -sm4-ecb -K " + key.left(16).toHex().toStdString() + " -in '" +
                      file->fileName().toStdString() + "'");
}

QByteArray longText() {
    QByteArray text;
    // The shift binds tighter than the comparison, so lines are added until the text holds at
    // least 1 MiB (1048576 bytes). The line numbers keep the text from repeating itself.
    for (int i = 0; text.size() < 1 << 20; ++i) {
        text += "line " + QByteArray::number(i) + " of a long print job\n";
    }
    return text;
}

TEST(DataSecurityMd5, GivesTheRawDigestThatMd5sumPrints) {
    // The input with zero bytes is given its length, 5, since the constructor would otherwise stop
    // after "a".
    const QByteArray inputs[] = {
        QByteArray(""),
        QByteArray("The quick brown fox jumps over the lazy dog"),
        QString::fromUtf8("安全打印管理员密码").toUtf8(),
        QByteArray("a\0b\0\xff", 5),
        longText(),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.left(40).toStdString());
        const QByteArray expected = md5sumHex(input);
        // Stops the test when md5sum gave no digest, so that a missing command is not reported as
        // a wrong MD5.
        ASSERT_EQ(expected.size(), 32);
        for (const QByteArray& key : {QByteArray(), kKey, QByteArray("ignored")}) {
            const QByteArray digest = DataSecurity::encode(EncodeType::EncodeMD5, input, key);
            EXPECT_EQ(digest.size(), 16);
            EXPECT_EQ(digest.toHex(), expected);
        }
        EXPECT_EQ(DataSecurity::encode(QStringLiteral("md5"), input, QByteArray()).toHex(), expected);
    }
}

TEST(DataSecuritySm4, EncodeMatchesTheOpensslCommandWithTheKeysFirst16Bytes) {
    // Starts with the same 16 bytes as kKey, so it has to give the same ciphertext as kKey does.
    const QByteArray longKey = kKey + QByteArray("extra key bytes");
    const QByteArray inputs[] = {
        QByteArray(""),
        QByteArray("abc"),
        QByteArray("exactly sixteen!"),
        QString::fromUtf8("打印密钥：0123456789").toUtf8(),
        QByteArray(1000, '\0'),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const QByteArray expected = opensslSm4(input, kKey);
        // Padding is added even to whole blocks: 0 bytes become 16, 3 become 16, 16 become 32 and
        // 1000 become (62 + 1) * 16 = 1008.
        ASSERT_EQ(expected.size(), (input.size() / 16 + 1) * 16);
        EXPECT_EQ(DataSecurity::encode(EncodeType::EncodeSM4, input, kKey), expected);
        EXPECT_EQ(DataSecurity::encode(QStringLiteral("sm4"), input, longKey), expected);
    }
}

// --- SM4 round trips and failures -----------------------------------------------------------------

TEST(DataSecuritySm4, RoundTripsByTypeAndByName) {
    // Holds each byte value once, so zero bytes and those above 127 have to survive the round
    // trip.
    QByteArray binary(256, '\0');
    for (int i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i);
    }
    // Lengths 15, 16 and 17 lie around the block size. The block of sixteen 0x10 bytes looks just
    // like a full block of padding: decoding must take off the added block and leave this one.
    const QByteArray inputs[] = {
        QByteArray(""),
        QByteArray("x"),
        QByteArray(15, 'a'),
        QByteArray(16, 'b'),
        QByteArray(17, 'c'),
        QByteArray(16, '\x10'),
        binary,
        longText(),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const QByteArray byType = DataSecurity::encode(EncodeType::EncodeSM4, input, kKey);
        ASSERT_EQ(byType.size(), (input.size() / 16 + 1) * 16);
        // With empty input both sides would be empty and therefore equal, so the check would fail
        // for no reason.
        if (!input.isEmpty()) {
            EXPECT_NE(byType.left(input.size()), input);
        }

        const QByteArray back = DataSecurity::decode(DecodeType::DecodeSM4, byType, kKey);
        // Needed beside the comparison: QByteArray treats null and empty as equal, so for the
        // empty input a failed decode would pass the next line.
        EXPECT_FALSE(back.isNull());
        EXPECT_EQ(back, input);

        const QByteArray byName = DataSecurity::encode(QStringLiteral("SM4"), input, kKey);
        // Holds only because encoding is deterministic: the same data and key give the same bytes
        // each time.
        EXPECT_EQ(byName, byType);
        EXPECT_EQ(DataSecurity::decode(QStringLiteral("Sm4"), byName, kKey), input);
    }
}

TEST(DataSecuritySm4, EmptyPlaintextDecodesToAnEmptyArrayThatIsNotAFailure) {
    // A null array is taken as data of length zero, and its ciphertext is a single block made up
    // of padding.
    const QByteArray cipher = DataSecurity::encode(EncodeType::EncodeSM4, QByteArray(), kKey);
    const QByteArray plain = DataSecurity::decode(DecodeType::DecodeSM4, cipher, kKey);
    EXPECT_TRUE(plain.isEmpty());
    EXPECT_FALSE(plain.isNull());
}

TEST(DataSecuritySm4, RejectsKeysShorterThan16Bytes) {
    // Made with a good key, so that in the loop only the short key can make decode fail.
    const QByteArray cipher = DataSecurity::encode(EncodeType::EncodeSM4, "data", kKey);
    for (const QByteArray& key : {QByteArray(), QByteArray("short"), kKey.left(15)}) {
        SCOPED_TRACE(key.size());
        EXPECT_TRUE(DataSecurity::encode(EncodeType::EncodeSM4, "data", key).isNull());
        EXPECT_TRUE(DataSecurity::decode(DecodeType::DecodeSM4, cipher, key).isNull());
    }
}

TEST(DataSecuritySm4, DecodeOfDamagedCiphertextIsAVisibleFailure) {
    const QByteArray cipher = DataSecurity::encode(EncodeType::EncodeSM4, "a secret print key", kKey);
    // The 18 bytes of text fill two blocks, so the cuts to 15 and 31 bytes below both end inside a
    // block.
    ASSERT_EQ(cipher.size(), 32);

    // Single blocks whose plaintext ends in a byte that no padding can have.
    const QByteArray endsInZero = DataSecurity::encode(EncodeType::EncodeSM4, QByteArray(16, '\0'), kKey);
    const QByteArray endsIn17 = DataSecurity::encode(EncodeType::EncodeSM4, QByteArray(16, '\x11'), kKey);
    const QByteArray endsIn255 = DataSecurity::encode(EncodeType::EncodeSM4, QByteArray(16, '\xff'), kKey);

    // The first four are not a whole ciphertext: empty, 15, 31 and 33 bytes. The others drop the
    // padding block; ECB decrypts each block by itself, so what is left decrypts to 16 equal
    // bytes. The last byte should give a padding length from 1 to 16, and 0, 17 and 255 lie
    // outside that range. 255 also reads as -1 where char is signed.
    const QByteArray damaged[] = {
        QByteArray(),        cipher.left(15),   cipher.left(31),    cipher + "x",
        endsInZero.left(16), endsIn17.left(16), endsIn255.left(16),
    };
    for (const auto& input : damaged) {
        SCOPED_TRACE(input.size());
        EXPECT_TRUE(DataSecurity::decode(DecodeType::DecodeSM4, input, kKey).isNull());
        EXPECT_TRUE(DataSecurity::decode(QStringLiteral("SM4"), input, kKey).isNull());
    }
}

TEST(DataSecuritySm4, AlgorithmObjectUsesTheKeyItWasLastGiven) {
    const QByteArray otherKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    ds::DSAlgoSM4 algorithm(kKey);
    // Has to replace the constructor's key for both directions: the ciphertext is compared with
    // one made under otherKey, and the same object must then decode it.
    algorithm.setKey(otherKey);
    const QByteArray cipher = algorithm.encode("payload");
    EXPECT_EQ(cipher, DataSecurity::encode(EncodeType::EncodeSM4, "payload", otherKey));
    EXPECT_EQ(algorithm.decode(cipher), QByteArray("payload"));
}

} // namespace
