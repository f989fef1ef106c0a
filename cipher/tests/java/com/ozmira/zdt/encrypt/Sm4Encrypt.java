package com.ozmira.zdt.encrypt;

// The Java face of libpelloran's cipher, as a Java client declares it. A handle is the address of a
// native cipher; 0 means none.
public final class Sm4Encrypt {
    private Sm4Encrypt() {}

    public static native long Sm4Cipher_ctor(byte[] key);

    public static native void Sm4Cipher_destroy(long handle);

    public static native byte[] Sm4Cipher_encrypt(long handle, byte[] data, long offset, long length);

    public static native byte[] Sm4Cipher_decrypt(long handle, byte[] data, long offset, long length);
}
