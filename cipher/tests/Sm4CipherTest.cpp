/*
 * Checks Sm4Cipher against a published block, against the openssl command, and against itself for
 * slices, copies, threads and damaged input. The helpers encryptAll and decryptAll call the cipher
 * twice, first with a null output to learn the size and then with a buffer of that size.
 * Plaintexts come from a seeded generator, so a failure repeats with the same bytes. The tests
 * share nothing but the two constant keys.
 */
#include "Sm4Cipher.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kOtherKey[16] = {0x5a, 0x00, 0xff, 0x13, 0x37, 0x42, 0x99, 0x81,
                                     0x7e, 0xc3, 0x0d, 0x26, 0xb4, 0x68, 0xe1, 0x2f};

// The standard fixes the output of mt19937, so one seed gives the same bytes on every platform.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) {
        b = static_cast<unsigned char>(gen());
    }
    return out;
}

// Allocates exactly what the size query reports, so that any write beyond it shows under ASan.
Bytes encryptAll(const Sm4Cipher& cipher, const Bytes& plain) {
    int64_t size = -1;
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), nullptr, &size);
    Bytes out(static_cast<size_t>(size));
    int64_t written = -1;
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), out.data(), &written);
    EXPECT_EQ(written, size);
    return out;
}

// Returns the cipher's verdict and sets plain only on success. The size query knows the ciphertext
// length but not the padding, so the buffer has room for the padding too and is cut afterwards: 20
// bytes of plaintext come from 32 of ciphertext, through a 32-byte buffer cut to 20.
bool decryptAll(const Sm4Cipher& cipher, const Bytes& ciphertext, Bytes* plain) {
    int64_t size = -1;
    cipher.decrypt(ciphertext.data(), static_cast<int64_t>(ciphertext.size()), nullptr, &size);
    Bytes out(static_cast<size_t>(size));
    int64_t plainLen = -1;
    const bool ok =
        cipher.decrypt(ciphertext.data(), static_cast<int64_t>(ciphertext.size()), out.data(), &plainLen);
    if (ok) {
        out.resize(static_cast<size_t>(plainLen));
        *plain = out;
    }
    return ok;
}

// Copies one 16-byte block, so index 1 is bytes 16 to 31; the buffer must reach that far.
Bytes block(const Bytes& bytes, size_t index) {
    return Bytes(bytes.begin() + static_cast<long>(16 * index),
                 bytes.begin() + static_cast<long>(16 * (index + 1)));
}

std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

TEST(Sm4Cipher, MatchesPublishedBlockVector) {
    // GB/T 32907-2016, example 1: the key encrypts itself.
    const unsigned char expected[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                        0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    Sm4Cipher cipher(kKey);
    // A whole-block plaintext gains a full block of padding, so 16 bytes in need 32 out; the
    // published vector covers the first 16 only.
    unsigned char out[32];
    int64_t outLen = 0;
    cipher.encrypt(kKey, 16, out, &outLen);
    ASSERT_EQ(outLen, 32);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(expected, expected + 16));
}

// The openssl command is an independent SM4-ECB/PKCS#7 implementation: equal output for every length
// shows the blocks, their order and the padding all agree with it.
class Sm4CipherOpenssl : public ::testing::Test {
protected:
    Bytes opensslEncrypt(const unsigned char* key, const Bytes& plain) {
        const std::string in = folder_.file("plain");
        const std::string out = folder_.file("cipher");
        {
            // The inner scope closes the file, so all its bytes are written out before openssl
            // reads it.
            std::ofstream f(in, std::ios::binary);
            f.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        }
        // ECB takes no IV, so the key is the only parameter, and enc pads by PKCS#7 unless told
        // not to. The command must be found on the PATH.
        const std::string command =
            "openssl enc -sm4-ecb -K " + hex(key, 16) + " -in '" + in + "' -out '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream f(out, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    TemporaryFolder folder_;
};

TEST_F(Sm4CipherOpenssl, EncryptsLikeOpensslAndDecryptsBackForEveryLength) {
    const size_t lengths[] = {0, 1, 2, 15, 16, 17, 20, 31, 32, 33, 255, 4096, 409599, 409600, 409601};
    const unsigned char* keys[] = {kKey, kOtherKey};
    for (const unsigned char* key : keys) {
        const Sm4Cipher cipher(key);
        for (size_t len : lengths) {
            SCOPED_TRACE("key " + hex(key, 16) + ", length " + std::to_string(len));
            // Adding the key's first byte gives the two keys different plaintexts: for length 16
            // the seeds are 17 and 106.
            const Bytes plain = randomBytes(len, static_cast<unsigned>(len) + key[0]);
            const Bytes ours = encryptAll(cipher, plain);
            // Rounded down to whole blocks, plus one: 20 gives 20 - 4 + 16 = 32, and 16 gives 32
            // as well, since even whole blocks are padded.
            ASSERT_EQ(ours.size(), len - len % 16 + 16);
            EXPECT_TRUE(ours == opensslEncrypt(key, plain));
            Bytes back;
            ASSERT_TRUE(decryptAll(cipher, ours, &back));
            EXPECT_TRUE(back == plain);
        }
    }
}

// A buffer sent or received in slices of whole blocks must give the bytes of one whole call.
TEST(Sm4Cipher, SlicesOfWholeBlocksGiveTheBytesOfOneCall) {
    const Sm4Cipher cipher(kKey);
    const struct {
        size_t len;
        size_t slice;
    } cases[] = {{0, 16}, {15, 16}, {16, 16}, {100, 32}, {409600, 65536}, {409601, 65536}, {70000, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.len) + ", slice " + std::to_string(c.slice));
        const Bytes plain = randomBytes(c.len, static_cast<unsigned>(c.len));
        const Bytes whole = encryptAll(cipher, plain);
        Bytes sliced(whole.size());
        // Only whole blocks may go through encryptBlocks. For 409601 bytes that is 409600, in six
        // slices of 65536 and one of 16384; the one byte left goes to encrypt, which pads it.
        const size_t blocks = c.len - c.len % 16;
        for (size_t at = 0; at < blocks; at += c.slice) {
            const size_t n = std::min(c.slice, blocks - at);
            ASSERT_TRUE(cipher.encryptBlocks(plain.data() + at, static_cast<int64_t>(n), sliced.data() + at));
        }
        int64_t tail = 0;
        cipher.encrypt(plain.data() + blocks, static_cast<int64_t>(c.len - blocks), sliced.data() + blocks,
                       &tail);
        ASSERT_EQ(tail, 16);
        EXPECT_TRUE(sliced == whole);

        Bytes back(whole.size());
        // The last block is kept for decrypt, which takes the padding off the length. For length
        // 100 the ciphertext has 112 bytes: three slices of 32 here, then 16 there, giving 112 -
        // 16 + 4 = 100.
        for (size_t at = 0; at + 16 < whole.size(); at += c.slice) {
            const size_t n = std::min(c.slice, whole.size() - 16 - at);
            ASSERT_TRUE(cipher.decryptBlocks(whole.data() + at, static_cast<int64_t>(n), back.data() + at));
        }
        int64_t lastLen = 0;
        ASSERT_TRUE(
            cipher.decrypt(whole.data() + whole.size() - 16, 16, back.data() + whole.size() - 16, &lastLen));
        back.resize(whole.size() - 16 + static_cast<size_t>(lastLen));
        EXPECT_TRUE(back == plain);
    }
    unsigned char untouched[32] = {};
    // Neither a part of a block nor a negative count is accepted, even when the count is a
    // multiple of 16, and a refused call writes nothing.
    EXPECT_FALSE(cipher.encryptBlocks(kKey, 15, untouched));
    EXPECT_FALSE(cipher.decryptBlocks(kKey, -16, untouched));
    EXPECT_EQ(Bytes(untouched, untouched + 32), Bytes(32, 0));
}

// Decryption cannot know the padding before it runs, so its query rounds the length up to whole
// blocks (17 gives 32) and is an upper bound on the plaintext. Encryption's figure is exact.
TEST(Sm4Cipher, SizeQueriesReportWhatARealCallWrites) {
    const Sm4Cipher cipher(kKey);
    const struct {
        int64_t len;
        int64_t encryptSize;
        int64_t decryptSize;
    } cases[] = {
        {0, 16, 0},
        {1, 16, 16},
        {15, 16, 16},
        {16, 32, 16},
        {17, 32, 32},
        {32, 48, 32},
        {409600, 409616, 409600},
        // A negative plaintext length is taken as an empty plaintext; nothing negative comes back.
        {-1, 16, 0},
        {-16, 16, 0},
    };
    const Bytes in(409600, 0x33);
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.len));
        int64_t size = -1;
        cipher.encrypt(in.data(), c.len, nullptr, &size);
        EXPECT_EQ(size, c.encryptSize);
        size = -1;
        cipher.decrypt(in.data(), c.len, nullptr, &size);
        EXPECT_EQ(size, c.decryptSize);
    }
}

// The null input shows that a negative length keeps the cipher from reading: the result must be
// the padding block alone, the same as for an empty plaintext.
TEST(Sm4Cipher, EncryptsNegativeLengthAsEmptyPlaintextWithoutReadingInput) {
    const Sm4Cipher cipher(kKey);
    unsigned char out[16];
    int64_t outLen = 0;
    cipher.encrypt(nullptr, -5, out, &outLen);
    ASSERT_EQ(outLen, 16);
    EXPECT_TRUE(Bytes(out, out + 16) == encryptAll(cipher, Bytes()));
}

TEST(Sm4Cipher, WholeBlockPlaintextGetsAFullPaddingBlockThatDecryptionDrops) {
    const Sm4Cipher cipher(kKey);
    const Bytes empty = encryptAll(cipher, Bytes());
    ASSERT_EQ(empty.size(), 16u);

    // Sixteen 0x10 bytes are exactly the padding block, so both ciphertext blocks equal the empty one.
    const Bytes paddingLike(16, 0x10);
    const Bytes twice = encryptAll(cipher, paddingLike);
    ASSERT_EQ(twice.size(), 32u);
    EXPECT_TRUE(block(twice, 0) == empty);
    EXPECT_TRUE(block(twice, 1) == empty);

    Bytes back;
    ASSERT_TRUE(decryptAll(cipher, twice, &back));
    EXPECT_TRUE(back == paddingLike);
    ASSERT_TRUE(decryptAll(cipher, empty, &back));
    EXPECT_TRUE(back.empty());
}

// The output buffer must hold the whole ciphertext, not just the plaintext: 20 bytes are padded
// with 32 - 20 = 12 bytes of value 0x0c, and decrypt writes those too while reporting 20.
TEST(Sm4Cipher, DecryptionLeavesThePaddingAfterThePlaintext) {
    const Sm4Cipher cipher(kKey);
    const Bytes plain = randomBytes(20, 7);
    const Bytes ciphertext = encryptAll(cipher, plain);
    ASSERT_EQ(ciphertext.size(), 32u);
    Bytes out(32, 0);
    int64_t outLen = -1;
    ASSERT_TRUE(cipher.decrypt(ciphertext.data(), 32, out.data(), &outLen));
    EXPECT_EQ(outLen, 20);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + 20) == plain);
    EXPECT_TRUE(Bytes(out.begin() + 20, out.end()) == Bytes(12, 0x0c));
}

TEST(Sm4Cipher, EqualPlaintextBlocksGiveEqualCiphertextBlocks) {
    const Sm4Cipher cipher(kKey);
    Bytes plain = randomBytes(16, 3);
    plain.insert(plain.end(), plain.begin(), plain.end());
    const Bytes ciphertext = encryptAll(cipher, plain);
    ASSERT_EQ(ciphertext.size(), 48u);
    EXPECT_TRUE(block(ciphertext, 0) == block(ciphertext, 1));
    // Block 2 is the padding block, sixteen bytes of 0x10, not a third copy of the random block.
    EXPECT_FALSE(block(ciphertext, 0) == block(ciphertext, 2));
}

// A block that decrypts to fifteen bytes followed by `last`: the padding byte a forger would choose.
Bytes blockEndingIn(const Sm4Cipher& cipher, unsigned char last) {
    Bytes plain = randomBytes(16, last);
    plain[15] = last;
    // Sixteen bytes encrypt to two blocks; returning only the first drops the real padding, so
    // `last` stands where decrypt looks for the padding byte.
    return block(encryptAll(cipher, plain), 0);
}

TEST(Sm4Cipher, RejectsDamagedCiphertextsWithoutTouchingMemoryBeyondThem) {
    const Sm4Cipher cipher(kKey);
    const Bytes good = encryptAll(cipher, randomBytes(21, 9));
    Bytes goodThenBad = block(good, 0);
    const Bytes bad17 = blockEndingIn(cipher, 17);
    goodThenBad.insert(goodThenBad.end(), bad17.begin(), bad17.end());

    const struct {
        const char* name;
        Bytes data;
        int64_t len;
        bool writesBlocks; // whole blocks are decrypted before the padding can be judged
    } cases[] = {
        {"empty", Bytes(), 0, false},
        {"15 bytes", Bytes(good.begin(), good.begin() + 15), 15, false},
        {"17 bytes", Bytes(good.begin(), good.begin() + 17), 17, false},
        {"31 bytes", Bytes(good.begin(), good.begin() + 31), 31, false},
        {"negative length", good, -16, false},
        {"minus one", good, -1, false},
        {"padding byte 0", blockEndingIn(cipher, 0), 16, true},
        {"padding byte 17", bad17, 16, true},
        {"padding byte 0xFF", blockEndingIn(cipher, 0xff), 16, true},
        {"second block has padding byte 17", goodThenBad, 32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char canary = 0xa5;
        const size_t reach = c.len > 0 ? static_cast<size_t>(c.len) : 0;
        Bytes out(reach + 32, canary);
        int64_t outLen = -1;
        // A heap copy of exactly the given length, so that a read past it shows under ASan.
        const Bytes in(c.data.begin(), c.data.begin() + static_cast<long>(reach));
        EXPECT_FALSE(cipher.decrypt(in.data(), c.len, out.data(), &outLen));
        EXPECT_EQ(outLen, 0);
        // With a bad length the whole output must keep the canary. With bad padding the blocks may
        // already be written, so only the 32 bytes after them are checked: from byte 16 for a
        // 16-byte input, from byte 32 for a 32-byte one.
        const size_t untouchedFrom = c.writesBlocks ? reach : 0;
        EXPECT_TRUE(Bytes(out.begin() + static_cast<long>(untouchedFrom), out.end()) ==
                    Bytes(out.size() - untouchedFrom, canary));
    }
}

// The other fifteen bytes are random, so the last byte alone decides: 1 leaves 15 bytes of
// plaintext, 16 leaves none.
TEST(Sm4Cipher, AcceptsEveryPaddingByteFromOneToSixteen) {
    const Sm4Cipher cipher(kKey);
    for (int pad = 1; pad <= 16; ++pad) {
        SCOPED_TRACE("padding byte " + std::to_string(pad));
        const Bytes in = blockEndingIn(cipher, static_cast<unsigned char>(pad));
        unsigned char out[16];
        int64_t outLen = -1;
        EXPECT_TRUE(cipher.decrypt(in.data(), 16, out, &outLen));
        EXPECT_EQ(outLen, 16 - pad);
    }
}

TEST(Sm4Cipher, DifferentKeysGiveDifferentCiphertexts) {
    const Bytes plain = randomBytes(48, 1);
    EXPECT_FALSE(encryptAll(Sm4Cipher(kKey), plain) == encryptAll(Sm4Cipher(kOtherKey), plain));
}

TEST(Sm4Cipher, CopiesKeepTheKeyAfterTheOriginalIsGone) {
    const Bytes plain = randomBytes(40, 2);
    const Bytes expected = encryptAll(Sm4Cipher(kKey), plain);

    auto original = std::make_unique<Sm4Cipher>(kKey);
    Sm4Cipher copy(*original);
    // Begins with another key, so an assignment that changed nothing would give the wrong
    // ciphertext.
    Sm4Cipher assigned(kOtherKey);
    assigned = *original;
    // The source is destroyed before either copy is used, so neither may depend on state it owned.
    original.reset();

    for (const Sm4Cipher* cipher : {&copy, &assigned}) {
        EXPECT_TRUE(encryptAll(*cipher, plain) == expected);
        Bytes back;
        ASSERT_TRUE(decryptAll(*cipher, expected, &back));
        EXPECT_TRUE(back == plain);
    }
    const Sm4Cipher& self = assigned;
    assigned = self;
    EXPECT_TRUE(encryptAll(assigned, plain) == expected);
}

TEST(Sm4Cipher, OneCipherServesSeveralThreadsAtOnce) {
    const Sm4Cipher cipher(kKey);
    const size_t lengths[] = {0, 17, 4096, 65537};
    // Filled before the threads start and only read by them, so they need no lock.
    std::vector<Bytes> plains;
    std::vector<Bytes> expected;
    for (size_t len : lengths) {
        plains.push_back(randomBytes(len, static_cast<unsigned>(len)));
        expected.push_back(encryptAll(cipher, plains.back()));
    }

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Thread t begins at length t % 4 and moves on each round, so different lengths
                // are in work at once; forty rounds take each thread through each length ten
                // times.
                const size_t i = static_cast<size_t>(t + round) % plains.size();
                Bytes back;
                if (encryptAll(cipher, plains[i]) != expected[i] || !decryptAll(cipher, expected[i], &back) ||
                    back != plains[i]) {
                    ++mismatches;
                }
            }
        });
    }
    // The lambdas hold references to locals of this test, so every thread must end before those go
    // out of scope.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
