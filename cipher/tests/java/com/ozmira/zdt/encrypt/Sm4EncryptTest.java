package com.ozmira.zdt.encrypt;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;

// Drives libpelloran's JNI exports from a real JVM.
// Usage: Sm4EncryptTest <absolute path of libpelloran.so> <path of the Sm4EncryptHex program>
public final class Sm4EncryptTest {
    private static final byte[] KEY = hexToBytes("0123456789abcdeffedcba9876543210");

    private static String helper;
    private static final List<String> failures = new ArrayList<>();

    private interface Check {
        void run() throws Exception;
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: Sm4EncryptTest <libpelloran.so> <Sm4EncryptHex>");
            System.exit(2);
        }
        System.load(args[0]);
        helper = args[1];

        run("RoundTripsEveryLengthThroughOneHandle", Sm4EncryptTest::roundTrips);
        run("EncryptsOnlyTheGivenRangeLikeTheNativeCipher", Sm4EncryptTest::encryptsGivenRange);
        run("ReturnsNullForRangesOutsideTheArray", Sm4EncryptTest::rejectsBadRanges);
        run("ReturnsNullForTheZeroHandleAndDestroyIgnoresIt", Sm4EncryptTest::zeroHandle);
        run("RefusesKeysShorterThanSixteenBytes", Sm4EncryptTest::shortKeys);
        run("UsesTheFirstSixteenBytesOfALongerKey", Sm4EncryptTest::longKey);
        run("ReturnsNullForInvalidCiphertexts", Sm4EncryptTest::invalidCiphertexts);
        run("OneHandleServesSeveralThreads", Sm4EncryptTest::severalThreads);

        if (!failures.isEmpty()) {
            System.err.println(failures.size() + " check(s) failed: " + failures);
            System.exit(1);
        }
        System.out.println("all checks passed");
    }

    private static void run(String name, Check check) {
        try {
            check.run();
            System.out.println("PASS " + name);
        } catch (Throwable e) {
            failures.add(name);
            System.out.println("FAIL " + name + ": " + e);
        }
    }

    private static void expect(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    private static byte[] randomBytes(int n, long seed) {
        byte[] out = new byte[n];
        new Random(seed).nextBytes(out);
        return out;
    }

    private static long newCipher(byte[] key) {
        long handle = Sm4Encrypt.Sm4Cipher_ctor(key);
        expect(handle != 0, "constructor returned the zero handle for a 16-byte key");
        return handle;
    }

    private static void roundTrips() {
        long h = newCipher(KEY);
        try {
            for (int len : new int[] {0, 1, 15, 16, 17, 100, 4097, 409600}) {
                byte[] plain = randomBytes(len, len);
                byte[] ct = Sm4Encrypt.Sm4Cipher_encrypt(h, plain, 0, len);
                expect(ct != null && ct.length == len - len % 16 + 16, "ciphertext length for " + len);
                byte[] back = Sm4Encrypt.Sm4Cipher_decrypt(h, ct, 0, ct.length);
                expect(Arrays.equals(back, plain), "round trip of " + len + " bytes");
            }
        } finally {
            Sm4Encrypt.Sm4Cipher_destroy(h);
        }
    }

    private static void encryptsGivenRange() throws Exception {
        byte[] data = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        long h = newCipher(KEY);
        try {
            byte[] ct = Sm4Encrypt.Sm4Cipher_encrypt(h, data, 3, 5);
            expect(ct != null && ct.length == 16, "offset 3 length 5 gives one block");
            expect(Arrays.equals(ct, nativeEncrypt(Arrays.copyOfRange(data, 3, 8))),
                   "offset 3 length 5 equals the C++ encryption of bytes 3 to 7");

            byte[] empty = Sm4Encrypt.Sm4Cipher_encrypt(h, data, 10, 0);
            expect(Arrays.equals(empty, nativeEncrypt(new byte[0])), "empty range at the end is the padding block");

            // The ciphertext sits inside a larger array; only its range is decrypted.
            byte[] framed = new byte[7 + ct.length + 9];
            Arrays.fill(framed, (byte) 0x5a);
            System.arraycopy(ct, 0, framed, 7, ct.length);
            expect(Arrays.equals(Sm4Encrypt.Sm4Cipher_decrypt(h, framed, 7, ct.length),
                                 Arrays.copyOfRange(data, 3, 8)),
                   "decrypting a range inside a larger array");
        } finally {
            Sm4Encrypt.Sm4Cipher_destroy(h);
        }
    }

    private static void rejectsBadRanges() {
        byte[] data = randomBytes(10, 1);
        long[][] ranges = {
            {6, 5}, {0, 11}, {11, 0}, {-1, 5}, {3, -1}, {-16, 16},
            {Long.MAX_VALUE, 1}, {1, Long.MAX_VALUE}, {Long.MAX_VALUE, Long.MAX_VALUE},
            {Long.MIN_VALUE, Long.MIN_VALUE}, {Long.MIN_VALUE, 10},
            // Above the int range: must not be cut down to a small in-range value.
            {(1L << 32) + 3, 5}, {0, (1L << 32) + 5},
        };
        long h = newCipher(KEY);
        try {
            for (long[] r : ranges) {
                expect(Sm4Encrypt.Sm4Cipher_encrypt(h, data, r[0], r[1]) == null,
                       "encrypt offset " + r[0] + " length " + r[1]);
                expect(Sm4Encrypt.Sm4Cipher_decrypt(h, data, r[0], r[1]) == null,
                       "decrypt offset " + r[0] + " length " + r[1]);
            }
            expect(Sm4Encrypt.Sm4Cipher_encrypt(h, null, 0, 0) == null, "encrypt of a null array");
            expect(Sm4Encrypt.Sm4Cipher_decrypt(h, null, 0, 0) == null, "decrypt of a null array");
        } finally {
            Sm4Encrypt.Sm4Cipher_destroy(h);
        }
    }

    private static void zeroHandle() {
        byte[] data = randomBytes(32, 2);
        expect(Sm4Encrypt.Sm4Cipher_encrypt(0, data, 0, 32) == null, "encrypt with handle 0");
        expect(Sm4Encrypt.Sm4Cipher_decrypt(0, data, 0, 32) == null, "decrypt with handle 0");
        Sm4Encrypt.Sm4Cipher_destroy(0);
    }

    private static void shortKeys() {
        expect(Sm4Encrypt.Sm4Cipher_ctor(null) == 0, "null key");
        for (int len : new int[] {0, 1, 15}) {
            expect(Sm4Encrypt.Sm4Cipher_ctor(new byte[len]) == 0, len + "-byte key");
        }
    }

    private static void longKey() throws Exception {
        byte[] longer = Arrays.copyOf(KEY, 32);
        Arrays.fill(longer, 16, 32, (byte) 0x77);
        long h = newCipher(longer);
        try {
            byte[] plain = randomBytes(40, 3);
            expect(Arrays.equals(Sm4Encrypt.Sm4Cipher_encrypt(h, plain, 0, plain.length), nativeEncrypt(plain)),
                   "a 32-byte key encrypts like its first 16 bytes");
        } finally {
            Sm4Encrypt.Sm4Cipher_destroy(h);
        }
    }

    // One ciphertext block whose plaintext ends in `last`, the padding byte the cipher will judge.
    private static byte[] blockEndingIn(long h, int last) {
        byte[] plain = randomBytes(16, last);
        plain[15] = (byte) last;
        return Arrays.copyOf(Sm4Encrypt.Sm4Cipher_encrypt(h, plain, 0, 16), 16);
    }

    private static void invalidCiphertexts() {
        long h = newCipher(KEY);
        try {
            byte[] good = Sm4Encrypt.Sm4Cipher_encrypt(h, randomBytes(20, 4), 0, 20);
            expect(Sm4Encrypt.Sm4Cipher_decrypt(h, good, 0, 0) == null, "0 bytes");
            expect(Sm4Encrypt.Sm4Cipher_decrypt(h, good, 0, 15) == null, "15 bytes");
            expect(Sm4Encrypt.Sm4Cipher_decrypt(h, good, 0, 17) == null, "17 bytes");
            for (int last : new int[] {0, 17, 0xff}) {
                byte[] bad = blockEndingIn(h, last);
                expect(Sm4Encrypt.Sm4Cipher_decrypt(h, bad, 0, 16) == null, "padding byte " + last);
            }
            byte[] sixteen = blockEndingIn(h, 16);
            byte[] none = Sm4Encrypt.Sm4Cipher_decrypt(h, sixteen, 0, 16);
            expect(none != null && none.length == 0, "padding byte 16 leaves an empty plaintext");
        } finally {
            Sm4Encrypt.Sm4Cipher_destroy(h);
        }
    }

    private static void severalThreads() throws Exception {
        long h = newCipher(KEY);
        try {
            byte[] plain = randomBytes(4099, 5);
            byte[] expected = Sm4Encrypt.Sm4Cipher_encrypt(h, plain, 0, plain.length);
            AtomicInteger mismatches = new AtomicInteger();
            Thread[] threads = new Thread[4];
            for (int t = 0; t < threads.length; ++t) {
                threads[t] = new Thread(() -> {
                    for (int i = 0; i < 100; ++i) {
                        byte[] ct = Sm4Encrypt.Sm4Cipher_encrypt(h, plain, 0, plain.length);
                        byte[] back = Sm4Encrypt.Sm4Cipher_decrypt(h, expected, 0, expected.length);
                        if (!Arrays.equals(ct, expected) || !Arrays.equals(back, plain)) {
                            mismatches.incrementAndGet();
                        }
                    }
                });
                threads[t].start();
            }
            for (Thread t : threads) {
                t.join();
            }
            expect(mismatches.get() == 0, mismatches.get() + " mismatching calls");
        } finally {
            Sm4Encrypt.Sm4Cipher_destroy(h);
        }
    }

    // The C++ cipher's own answer, from the helper program linked against the same library.
    private static byte[] nativeEncrypt(byte[] plain) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(helper, bytesToHex(KEY), bytesToHex(plain)).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.US_ASCII).trim();
        expect(p.waitFor() == 0, "Sm4EncryptHex failed");
        return hexToBytes(out);
    }

    private static String bytesToHex(byte[] bytes) {
        StringBuilder sb = new StringBuilder();
        for (byte b : bytes) {
            sb.append(String.format("%02x", b & 0xff));
        }
        return sb.toString();
    }

    private static byte[] hexToBytes(String hex) {
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; ++i) {
            out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }
}
