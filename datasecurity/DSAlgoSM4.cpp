#include "DSAlgoSM4.h"

#include "Sm4Cipher.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

namespace ds {

namespace {

const unsigned char* bytes(const QByteArray& array) {
    return reinterpret_cast<const unsigned char*>(array.constData());
}

// A short key would make the cipher read past the end of m_key.
std::unique_ptr<Sm4Cipher> makeCipher(const QByteArray& key) {
    if (key.size() < Sm4Cipher::kKeySize) {
        return nullptr;
    }
    return std::make_unique<Sm4Cipher>(bytes(key));
}

bool fitsInByteArray(int64_t size) {
    return size >= 0 && size <= std::numeric_limits<int>::max();
}

} // namespace

DSAlgoSM4::DSAlgoSM4(QByteArray key) : DSAlgorithmBase(std::move(key)) {}

QByteArray DSAlgoSM4::encode(QByteArray data) const {
    try {
        const auto cipher = makeCipher(m_key);
        if (!cipher) {
            return QByteArray();
        }
        int64_t size = 0;
        cipher->encrypt(bytes(data), data.size(), nullptr, &size);
        if (!fitsInByteArray(size)) {
            return QByteArray();
        }
        QByteArray out(static_cast<int>(size), Qt::Uninitialized);
        cipher->encrypt(bytes(data), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size);
        return out;
    } catch (const std::exception&) {
        // Out of memory or no SM4 in libcrypto: the caller sees a null result, never an exception.
        return QByteArray();
    }
}

QByteArray DSAlgoSM4::decode(QByteArray data) const {
    try {
        const auto cipher = makeCipher(m_key);
        if (!cipher) {
            return QByteArray();
        }
        int64_t size = 0;
        if (!cipher->decrypt(bytes(data), data.size(), nullptr, &size) || !fitsInByteArray(size)) {
            return QByteArray();
        }
        QByteArray out(static_cast<int>(size), Qt::Uninitialized);
        if (!cipher->decrypt(bytes(data), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size)) {
            return QByteArray();
        }
        if (size == 0) {
            // resize(0) may hand back the shared null array; an empty plaintext must stay non-null.
            return QByteArray("", 0);
        }
        out.resize(static_cast<int>(size));
        return out;
    } catch (const std::exception&) {
        return QByteArray();
    }
}

} // namespace ds
