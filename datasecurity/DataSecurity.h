#ifndef TESSALINE_DATASECURITY_H
#define TESSALINE_DATASECURITY_H

#include <QByteArray>
#include <QString>

namespace ds {

// Algorithm names, compared without regard to case: "MD5", "AES", "SM4".
enum class EncodeType : int {
    EncodeNone = 0,
    EncodeMD5 = 1,
    EncodeAES = 2, // no AES implementation exists: encodes to an empty array
    EncodeSM4 = 3,
};

enum class DecodeType : int {
    DecodeNone = 0,
    DecodeAES = 1, // no AES implementation exists: decodes to an empty array
    DecodeSM4 = 2,
};

// The int results of DataSecurity::verifyPassword.
enum class PasswordResult : int {
    Accepted = 10000,
    Empty = 10006,
    OldOrNewEmpty = 20001,
    SameAsOld = 20002,
    ConfirmationDiffers = 20003,
    BadLength = 20005,
    BadComposition = 20006,
};

// Encoding by algorithm and the administrators' password rules. Nothing throws and nothing keeps
// state, so every function may be called from any thread.
class DataSecurity {
public:
    DataSecurity() = default;

    static EncodeType getEncodeType(QString name);
    static DecodeType getDecodeType(QString name);

    // A null QByteArray when the type has no algorithm, or when SM4 fails (key shorter than 16
    // bytes, or for decode data that is not a whole, correctly padded ciphertext). MD5 gives the 16
    // raw digest bytes and ignores the key.
    static QByteArray encode(EncodeType type, QByteArray data, QByteArray key);
    static QByteArray encode(QString name, QByteArray data, QByteArray key);
    static QByteArray decode(DecodeType type, QByteArray data, QByteArray key);
    static QByteArray decode(QString name, QByteArray data, QByteArray key);

    // Results are PasswordResult values. Without strict, only emptiness, equality and the
    // confirmation are checked; with it also length (8 to 20) and composition (ASCII letters and
    // digits only, with at least one lower-case letter, one upper-case letter and one digit).
    static int verifyPassword(QString password, bool strict);
    static int verifyPassword(QString oldPassword, QString newPassword, bool strict);
    static int verifyPassword(QString oldPassword, QString newPassword, QString confirmPassword, bool strict);
};

} // namespace ds

#endif
