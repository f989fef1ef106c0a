// Prints the ciphertext of one plaintext in hex, so that the Java binding's test can compare its
// results with the C++ cipher. Usage: Sm4EncryptHex <key hex, 32 digits> <plaintext hex>
#include "Sm4Cipher.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool parseHex(const char* text, std::vector<unsigned char>* out) {
    const size_t n = std::strlen(text);
    if (n % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < n; i += 2) {
        unsigned value = 0;
        if (std::sscanf(text + i, "%2x", &value) != 1) {
            return false;
        }
        out->push_back(static_cast<unsigned char>(value));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<unsigned char> key;
    std::vector<unsigned char> plain;
    if (argc != 3 || !parseHex(argv[1], &key) || key.size() != 16 || !parseHex(argv[2], &plain)) {
        std::fprintf(stderr, "usage: Sm4EncryptHex <32 hex digits of key> <plaintext hex>\n");
        return 2;
    }
    const Sm4Cipher cipher(key.data());
    int64_t size = 0;
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), nullptr, &size);
    std::vector<unsigned char> out(static_cast<size_t>(size));
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), out.data(), &size);
    for (unsigned char b : out) {
        std::printf("%02x", b);
    }
    std::printf("\n");
    return 0;
}
