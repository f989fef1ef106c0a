/*
 * Converts between bytes and text, and wraps OpenSSL's digests and random generator. The two
 * decoders answer false for bad input and assign their output only once the whole text has been
 * decoded, so the caller's buffer keeps its content on failure. The digest and random functions
 * throw instead, and both digests share one helper that ends in toHex.
 */
#include "CryptoText.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string digestHex(const EVP_MD* md, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    return CryptoText::toHex(CryptoText::Bytes(digest, digest + length));
}

} // namespace

std::string CryptoText::toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

bool CryptoText::fromHex(const std::string& text, size_t size, Bytes& out) {
    // Checked first, so that the index 2 * i + 1 below stays inside the text.
    if (text.size() != size * 2) {
        return false;
    }
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The first digit is the high half: "4f" gives 4 << 4 | 15, which is 79.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    out = std::move(bytes);
    return true;
}

std::string CryptoText::base64Encode(const Bytes& bytes) {
    // EVP_EncodeBlock ends its output with a NUL, hence the extra byte, which the resize cuts off.
    // Four bytes make (4 + 2) / 3 = 2 groups: 8 characters in a buffer of 9.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

bool CryptoText::base64Decode(const std::string& text, Bytes& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    Bytes bytes(text.size() / 4 * 3 + 1);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    // "QQ==" is decoded to 3 bytes; its two padding signs are subtracted and 1 byte remains.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) {
        ++padding;
    }
    bytes.resize(static_cast<size_t>(length) - padding);
    out = std::move(bytes);
    return true;
}

std::string CryptoText::md5Hex(const std::string& text) {
    return digestHex(EVP_md5(), text);
}

std::string CryptoText::sha256Hex(const std::string& text) {
    return digestHex(EVP_sha256(), text);
}

CryptoText::Bytes CryptoText::randomBytes(size_t size) {
    Bytes bytes(size);
    // A size of zero gives an empty result without asking the generator.
    if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}
