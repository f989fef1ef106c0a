#ifndef PRINTERSIM_CRYPTOTEXT_H
#define PRINTERSIM_CRYPTOTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The small byte and text codecs that the printer's answers are made of: hexadecimal, Base64,
// digests and random bytes (OpenSSL underneath).
class CryptoText {
public:
    using Bytes = std::vector<uint8_t>;

    // Lower-case hexadecimal text of the bytes.
    static std::string toHex(const Bytes& bytes);
    // Decodes exactly `size` bytes from 2 * size hexadecimal digits (either case); false otherwise.
    static bool fromHex(const std::string& text, size_t size, Bytes& out);

    static std::string base64Encode(const Bytes& bytes);
    // False for a text that is not Base64 (blanks and line breaks included).
    static bool base64Decode(const std::string& text, Bytes& out);

    static std::string md5Hex(const std::string& text);
    static std::string sha256Hex(const std::string& text);

    // Cryptographically strong random bytes; throws std::runtime_error if the generator fails.
    static Bytes randomBytes(size_t size);
};

#endif
