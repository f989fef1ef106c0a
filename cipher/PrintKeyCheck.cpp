#include "PrintKeyCheck.h"

#include "Sm4Cipher.h"

#include <openssl/crypto.h>

namespace pelloran {

namespace {

// Holds key material and wipes it when it goes.
struct SecretBuffer {
    std::vector<std::uint8_t> bytes;
    explicit SecretBuffer(std::size_t size) : bytes(size) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
};

} // namespace

bool unwrapPrintKey(const std::uint8_t* builtinKey, const std::uint8_t* wrapped, std::size_t wrappedLength,
                    const std::uint8_t* check, std::size_t checkLength, std::vector<std::uint8_t>& key) {
    // Nothing is decrypted unless the wrapped key is whole blocks of ciphertext.
    if (builtinKey == nullptr || wrapped == nullptr || wrappedLength == 0 ||
        wrappedLength % Sm4Cipher::kBlockSize != 0) {
        return false;
    }
    SecretBuffer plain(wrappedLength);
    int64_t plainLength = 0;
    if (!Sm4Cipher(builtinKey)
             .decrypt(wrapped, static_cast<int64_t>(wrappedLength), plain.bytes.data(), &plainLength)) {
        return false;
    }
    // Every padding byte must carry the padding length, and what remains must hold a whole key: a
    // wrong built-in key fails here instead of keying a cipher with stray bytes.
    const std::uint8_t pad = plain.bytes[wrappedLength - 1];
    for (std::size_t i = wrappedLength - pad; i < wrappedLength; ++i) {
        if (plain.bytes[i] != pad) {
            return false;
        }
    }
    if (plainLength < Sm4Cipher::kKeySize) {
        return false;
    }

    const std::uint8_t checkPlain[kPrintKeyCheckPlainLength] = {};
    int64_t expectedLength = 0;
    const Sm4Cipher printCipher(plain.bytes.data());
    printCipher.encrypt(checkPlain, kPrintKeyCheckPlainLength, nullptr, &expectedLength);
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(expectedLength));
    printCipher.encrypt(checkPlain, kPrintKeyCheckPlainLength, expected.data(), &expectedLength);

    // Only the first block of the check value counts; a shorter value cannot match.
    if (check == nullptr || checkLength < static_cast<std::size_t>(Sm4Cipher::kBlockSize) ||
        CRYPTO_memcmp(check, expected.data(), Sm4Cipher::kBlockSize) != 0) {
        return false;
    }
    OPENSSL_cleanse(key.data(), key.size());
    key.assign(plain.bytes.begin(), plain.bytes.begin() + plainLength);
    return true;
}

} // namespace pelloran
