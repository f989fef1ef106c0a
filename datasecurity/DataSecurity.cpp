/*
 * Turns an algorithm name into a type, runs the matching algorithm object on the data, and
 * separately grades passwords into PasswordResult codes. The name overloads resolve the type and
 * forward to the type overloads, which build a fresh algorithm object per call, so no key outlives
 * it. The password overloads chain the same way: confirmation first, then old against new, then
 * length and composition.
 */
#include "DataSecurity.h"

#include "DSAlgoMD5.h"
#include "DSAlgoSM4.h"

#include <regex>
#include <string>

namespace ds {

namespace {

bool isName(const QString& name, const char* algorithm) {
    return name.compare(QLatin1String(algorithm), Qt::CaseInsensitive) == 0;
}

int result(PasswordResult code) {
    return static_cast<int>(code);
}

// Length counts UTF-16 units and is tested first, so "Abc1" gives BadLength. Each lookahead
// rejects a password missing one class: lowercase, uppercase, then digits. "Passw0rd" passes;
// "password1" gives BadComposition for want of an uppercase letter, as does any character outside
// ASCII letters and digits.
int checkLengthAndComposition(const QString& password) {
    if (password.size() < 8 || password.size() > 20) {
        return result(PasswordResult::BadLength);
    }
    // Built once: matching on a const regex is safe from several threads.
    static const std::regex rule("^(?![0-9A-Z]+$)(?![0-9a-z]+$)(?![A-Za-z]+$)[0-9A-Za-z]{8,20}$",
                                 std::regex::ECMAScript);
    // Sized copy: an embedded NUL must be matched, not end the string early.
    const QByteArray utf8 = password.toUtf8();
    const std::string text(utf8.constData(), static_cast<size_t>(utf8.size()));
    return std::regex_match(text, rule) ? result(PasswordResult::Accepted)
                                        : result(PasswordResult::BadComposition);
}

} // namespace

EncodeType DataSecurity::getEncodeType(QString name) {
    if (isName(name, "MD5")) {
        return EncodeType::EncodeMD5;
    }
    if (isName(name, "AES")) {
        return EncodeType::EncodeAES;
    }
    if (isName(name, "SM4")) {
        return EncodeType::EncodeSM4;
    }
    return EncodeType::EncodeNone;
}

// MD5 has no way back, so its name falls through to DecodeNone and decoding gives a null array.
DecodeType DataSecurity::getDecodeType(QString name) {
    if (isName(name, "AES")) {
        return DecodeType::DecodeAES;
    }
    if (isName(name, "SM4")) {
        return DecodeType::DecodeSM4;
    }
    return DecodeType::DecodeNone;
}

QByteArray DataSecurity::encode(EncodeType type, QByteArray data, QByteArray key) {
    switch (type) {
    case EncodeType::EncodeMD5:
        return DSAlgoMD5().encode(data);
    case EncodeType::EncodeSM4:
        return DSAlgoSM4(key).encode(data);
    default:
        return QByteArray();
    }
}

QByteArray DataSecurity::encode(QString name, QByteArray data, QByteArray key) {
    return encode(getEncodeType(name), data, key);
}

// A null array stands both for a type without a decoder and for an SM4 failure; the caller cannot
// tell them apart.
QByteArray DataSecurity::decode(DecodeType type, QByteArray data, QByteArray key) {
    if (type == DecodeType::DecodeSM4) {
        return DSAlgoSM4(key).decode(data);
    }
    return QByteArray();
}

QByteArray DataSecurity::decode(QString name, QByteArray data, QByteArray key) {
    return decode(getDecodeType(name), data, key);
}

int DataSecurity::verifyPassword(QString password, bool strict) {
    if (password.isEmpty()) {
        return result(PasswordResult::Empty);
    }
    if (!strict) {
        return result(PasswordResult::Accepted);
    }
    return checkLengthAndComposition(password);
}

// Reuse of the old password is refused even when strict is off; only the length and composition
// check depends on it.
int DataSecurity::verifyPassword(QString oldPassword, QString newPassword, bool strict) {
    if (oldPassword.isEmpty() || newPassword.isEmpty()) {
        return result(PasswordResult::OldOrNewEmpty);
    }
    if (newPassword == oldPassword) {
        return result(PasswordResult::SameAsOld);
    }
    if (!strict) {
        return result(PasswordResult::Accepted);
    }
    return checkLengthAndComposition(newPassword);
}

// A mismatch wins over every other result, even with an empty old password; three empty strings
// match and so end as OldOrNewEmpty.
int DataSecurity::verifyPassword(QString oldPassword, QString newPassword, QString confirmPassword,
                                 bool strict) {
    if (newPassword != confirmPassword) {
        return result(PasswordResult::ConfirmationDiffers);
    }
    return verifyPassword(oldPassword, newPassword, strict);
}

} // namespace ds
