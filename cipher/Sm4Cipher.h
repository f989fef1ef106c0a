#ifndef PELLORAN_SM4CIPHER_H
#define PELLORAN_SM4CIPHER_H

#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// SM4-ECB over whole buffers with PKCS#7 padding. The key schedule is prepared once; every call
// works on its own copy of it, so one cipher may serve several threads at the same time.
class Sm4Cipher {
public:
    static constexpr int64_t kBlockSize = 16;
    static constexpr int64_t kKeySize = 16;

    // Reads exactly the first 16 bytes at `key`.
    explicit Sm4Cipher(const unsigned char* key);
    Sm4Cipher(const Sm4Cipher& other);
    Sm4Cipher& operator=(const Sm4Cipher& other);
    ~Sm4Cipher();

    // Stores len + p through outLen (p = 16 - len % 16); writes that many bytes when out is set.
    void encrypt(const unsigned char* in, int64_t len, unsigned char* out, int64_t* outLen) const;

    // With out null: stores len rounded up to a multiple of 16 (the size a real call writes).
    // Otherwise decrypts the blocks into out and stores the plaintext length.
    // Returns false, storing 0, when the input is no positive multiple of 16 bytes (nothing is
    // written) or its padding byte is outside 1..16: a damaged or forged ciphertext.
    bool decrypt(const unsigned char* in, int64_t len, unsigned char* out, int64_t* outLen) const;

    // Whole blocks without padding, for a buffer taken in slices as it is sent or received. len
    // must be a multiple of 16 (0 included); otherwise nothing is written and false returned.
    // Slices of whole blocks followed by `encrypt` of the rest give the bytes `encrypt` gives for
    // the whole buffer; `decrypt` of the last slice checks the padding of the whole.
    bool encryptBlocks(const unsigned char* in, int64_t len, unsigned char* out) const;
    bool decryptBlocks(const unsigned char* in, int64_t len, unsigned char* out) const;

private:
    EVP_CIPHER_CTX* enc_;
    EVP_CIPHER_CTX* dec_;
};

#endif
