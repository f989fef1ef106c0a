#include "Sm4Cipher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(Sm4Cipher, MatchesPublishedBlockVector) {
    // GB/T 32907-2016, example 1: the key encrypts itself.
    const unsigned char expected[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                        0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    Sm4Cipher cipher(kKey);
    unsigned char out[32];
    int64_t outLen = 0;
    cipher.encrypt(kKey, 16, out, &outLen);
    ASSERT_EQ(outLen, 32);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 16), std::vector<unsigned char>(expected, expected + 16));
}

} // namespace
