/*
 * Builds the wire bytes of encrypted frames and checks the exception that a bad one raises. A
 * frame is a four-byte length, high byte first, followed by the SM4 ciphertext of the message; the
 * length counts the ciphertext, not itself. One fixed key serves all of it, so a reader under test
 * must be given the same key.
 */
#ifndef VARNOCK_TESTS_FRAMETESTDATA_H
#define VARNOCK_TESTS_FRAMETESTDATA_H

#include "Sm4Cipher.h"

#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

// Frames built by hand, independent of the transports under test.
namespace frametest {

inline const uint8_t kKey[16] = {0x51, 0x56, 0x2d, 0x70, 0x72, 0x69, 0x6e, 0x74,
                                 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x31};
constexpr const char* kKeyHex = "51562d7072696e742d6b65792d303031";

inline std::string header(uint32_t n) {
    // For example, 0x00100010 becomes the bytes 00 10 00 10.
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}

inline std::string encrypt(const std::string& plain) {
    Sm4Cipher cipher(kKey);
    int64_t len = 0;
    // This call passes no buffers and only fetches the ciphertext length, which sizes the output
    // for the second call.
    cipher.encrypt(nullptr, static_cast<int64_t>(plain.size()), nullptr, &len);
    std::string out(static_cast<size_t>(len), '\0');
    cipher.encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int64_t>(plain.size()),
                   reinterpret_cast<unsigned char*>(&out[0]), &len);
    return out;
}

inline std::string frame(const std::string& plain) {
    const std::string body = encrypt(plain);
    return header(static_cast<uint32_t>(body.size())) + body;
}

// A one-block ciphertext whose decryption ends in `lastByte`: ECB lets the first block of a
// longer ciphertext stand alone.
inline std::string blockEndingWith(uint8_t lastByte) {
    std::string plain(16, 'p');
    plain[15] = static_cast<char>(lastByte);
    // Cuts off the padding block that follows a full 16-byte message, so lastByte stands where a
    // reader looks for padding.
    return encrypt(plain).substr(0, 16);
}

inline std::string pattern(size_t len, uint32_t seed) {
    std::string s(len, '\0');
    // The same length and seed give the same bytes on each run.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

inline void expectTransportError(const std::function<void()>& call,
                                 apache::thrift::transport::TTransportException::TTransportExceptionType type,
                                 const std::string& message) {
    try {
        call();
        // Reached only when the call returns normally; exceptions of other types pass through to
        // the caller.
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const apache::thrift::transport::TTransportException& e) {
        EXPECT_EQ(e.getType(), type) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace frametest

#endif
