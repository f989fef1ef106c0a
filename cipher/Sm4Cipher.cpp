/*
 * Encrypts and decrypts SM4-ECB buffers through OpenSSL's EVP interface, with the PKCS#7 padding
 * done by hand. The constructor keys one context per direction, and runBlocks copies the one it
 * needs for each run. encrypt sends the whole blocks and then one padded block; decrypt sends
 * everything and then reads the last byte. OpenSSL failures surface as exceptions, while decrypt
 * and the block-only calls report unusable lengths as false.
 */
#include "Sm4Cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Fetched once: an implicit lookup by name on every call costs more than a small frame's cipher work.
const EVP_CIPHER* sm4Ecb() {
    // A failed fetch is remembered too: the static stays null and later calls throw without trying
    // again.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    if (cipher == nullptr) {
        throw std::runtime_error("SM4-ECB is not available from OpenSSL");
    }
    return cipher;
}

EVP_CIPHER_CTX* newKeyedContext(const unsigned char* key, int encrypting) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), sm4Ecb(), key, nullptr, encrypting, nullptr) != 1) {
        throw std::bad_alloc();
    }
    // With EVP's padding on, a decrypting context would hold back the last block, and runBlocks
    // would see written fall short of n.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx.release();
}

EVP_CIPHER_CTX* copyContext(const EVP_CIPHER_CTX* from) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), from) != 1) {
        throw std::bad_alloc();
    }
    return ctx.release();
}

// Runs whole blocks through a private copy of the prepared context; EVP counts lengths in int,
// so very large buffers go through in slices.
void runBlocks(const EVP_CIPHER_CTX* prepared, const unsigned char* in, int64_t len, unsigned char* out) {
    if (len <= 0) {
        return;
    }
    CtxPtr ctx(copyContext(prepared));
    // 2^30 fits an int and is a multiple of 16, so no slice splits a block: 2^31 + 16 bytes run as
    // 2^30, 2^30 and 16.
    constexpr int64_t kSlice = int64_t{1} << 30;
    while (len > 0) {
        const int n = static_cast<int>(len < kSlice ? len : kSlice);
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), out, &written, in, n) != 1 || written != n) {
            throw std::runtime_error("SM4 block operation failed");
        }
        in += n;
        out += n;
        len -= n;
    }
}

} // namespace

Sm4Cipher::Sm4Cipher(const unsigned char* key) : enc_(newKeyedContext(key, 1)), dec_(nullptr) {
    try {
        dec_ = newKeyedContext(key, 0);
    } catch (...) {
        // The destructor does not run when a constructor throws, so enc_ must be freed here.
        EVP_CIPHER_CTX_free(enc_);
        throw;
    }
}

Sm4Cipher::Sm4Cipher(const Sm4Cipher& other) : enc_(copyContext(other.enc_)), dec_(nullptr) {
    try {
        dec_ = copyContext(other.dec_);
    } catch (...) {
        EVP_CIPHER_CTX_free(enc_);
        throw;
    }
}

Sm4Cipher& Sm4Cipher::operator=(const Sm4Cipher& other) {
    if (this != &other) {
        // Copying first leaves this object intact if it throws; after the swaps, copy's destructor
        // frees the old contexts.
        Sm4Cipher copy(other);
        std::swap(enc_, copy.enc_);
        std::swap(dec_, copy.dec_);
    }
    return *this;
}

Sm4Cipher::~Sm4Cipher() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
}

void Sm4Cipher::encrypt(const unsigned char* in, int64_t len, unsigned char* out, int64_t* outLen) const {
    if (len < 0) {
        len = 0;
    }
    // Always 1 to 16: 20 bytes get 12 more, and 16 bytes get a full extra block, both making 32.
    const int64_t pad = kBlockSize - len % kBlockSize;
    *outLen = len + pad;
    if (out == nullptr) {
        return;
    }
    const int64_t whole = len - len % kBlockSize;
    unsigned char last[kBlockSize];
    // An empty plaintext may come without a buffer at all; memcpy must not see that null pointer.
    if (len > whole) {
        std::memcpy(last, in + whole, static_cast<size_t>(len - whole));
    }
    std::memset(last + (len - whole), static_cast<int>(pad), static_cast<size_t>(pad));
    runBlocks(enc_, in, whole, out);
    runBlocks(enc_, last, kBlockSize, out + whole);
}

bool Sm4Cipher::decrypt(const unsigned char* in, int64_t len, unsigned char* out, int64_t* outLen) const {
    const bool wholeBlocks = len > 0 && len % kBlockSize == 0;
    if (out == nullptr) {
        *outLen = len > 0 ? (len + kBlockSize - 1) / kBlockSize * kBlockSize : 0;
        return wholeBlocks;
    }
    *outLen = 0;
    if (!wholeBlocks) {
        return false;
    }
    runBlocks(dec_, in, len, out);
    const unsigned char pad = out[len - 1];
    // Only the last byte is examined, so unwrapPrintKey compares the rest itself, relying on this
    // range to keep its start index inside the buffer. On false, out already holds the decrypted
    // blocks.
    if (pad == 0 || pad > kBlockSize) {
        return false;
    }
    *outLen = len - pad;
    return true;
}

bool Sm4Cipher::encryptBlocks(const unsigned char* in, int64_t len, unsigned char* out) const {
    if (len < 0 || len % kBlockSize != 0) {
        return false;
    }
    runBlocks(enc_, in, len, out);
    return true;
}

bool Sm4Cipher::decryptBlocks(const unsigned char* in, int64_t len, unsigned char* out) const {
    if (len < 0 || len % kBlockSize != 0) {
        return false;
    }
    runBlocks(dec_, in, len, out);
    return true;
}
