// Native methods of the Java class com.ozmira.zdt.encrypt.Sm4Encrypt. A handle is the address of a
// heap Sm4Cipher carried in a Java long; 0 never denotes a cipher.
#include "Sm4Cipher.h"

#include <jni.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

Sm4Cipher* fromHandle(jlong handle) {
    return reinterpret_cast<Sm4Cipher*>(static_cast<intptr_t>(handle));
}

// Nothing may unwind into the JVM: every failure, allocation included, ends as a null result.
template <typename Operation>
jbyteArray runOnRange(JNIEnv* env, jlong handle, jbyteArray data, jlong offset, jlong length, Operation op) {
    if (handle == 0 || data == nullptr || offset < 0 || length < 0) {
        return nullptr;
    }
    const jlong available = env->GetArrayLength(data);
    // Written so that offset + length cannot overflow.
    if (offset > available || length > available - offset) {
        return nullptr;
    }
    try {
        std::vector<unsigned char> in(static_cast<size_t>(length));
        env->GetByteArrayRegion(data, static_cast<jsize>(offset), static_cast<jsize>(length),
                                reinterpret_cast<jbyte*>(in.data()));
        std::vector<unsigned char> out(
            static_cast<size_t>(length - length % Sm4Cipher::kBlockSize + Sm4Cipher::kBlockSize));
        int64_t outLen = 0;
        if (!op(*fromHandle(handle), in.data(), length, out.data(), &outLen)) {
            return nullptr;
        }
        // A Java array holds at most 2^31 - 1 bytes; the padding can push a near-maximal input past it.
        if (outLen > std::numeric_limits<jsize>::max()) {
            return nullptr;
        }
        const jsize resultLen = static_cast<jsize>(outLen);
        jbyteArray result = env->NewByteArray(resultLen);
        if (result == nullptr) {
            return nullptr;
        }
        env->SetByteArrayRegion(result, 0, resultLen, reinterpret_cast<const jbyte*>(out.data()));
        return result;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ozmira_zdt_encrypt_Sm4Encrypt_Sm4Cipher_1ctor(JNIEnv* env, jobject,
                                                                               jbyteArray key) {
    // A shorter key would make the cipher read past the Java array.
    if (key == nullptr || env->GetArrayLength(key) < Sm4Cipher::kKeySize) {
        return 0;
    }
    jbyte* bytes = env->GetByteArrayElements(key, nullptr);
    if (bytes == nullptr) {
        return 0;
    }
    jlong handle = 0;
    try {
        auto cipher = std::make_unique<Sm4Cipher>(reinterpret_cast<const unsigned char*>(bytes));
        handle = static_cast<jlong>(reinterpret_cast<intptr_t>(cipher.release()));
    } catch (...) {
        handle = 0;
    }
    env->ReleaseByteArrayElements(key, bytes, 0);
    return handle;
}

JNIEXPORT void JNICALL Java_com_ozmira_zdt_encrypt_Sm4Encrypt_Sm4Cipher_1destroy(JNIEnv*, jobject,
                                                                                 jlong handle) {
    std::unique_ptr<Sm4Cipher> owned(fromHandle(handle));
}

JNIEXPORT jbyteArray JNICALL Java_com_ozmira_zdt_encrypt_Sm4Encrypt_Sm4Cipher_1encrypt(
    JNIEnv* env, jobject, jlong handle, jbyteArray data, jlong offset, jlong length) {
    return runOnRange(env, handle, data, offset, length,
                      [](const Sm4Cipher& cipher, const unsigned char* in, int64_t len, unsigned char* out,
                         int64_t* outLen) {
                          cipher.encrypt(in, len, out, outLen);
                          return true;
                      });
}

JNIEXPORT jbyteArray JNICALL Java_com_ozmira_zdt_encrypt_Sm4Encrypt_Sm4Cipher_1decrypt(
    JNIEnv* env, jobject, jlong handle, jbyteArray data, jlong offset, jlong length) {
    return runOnRange(env, handle, data, offset, length,
                      [](const Sm4Cipher& cipher, const unsigned char* in, int64_t len, unsigned char* out,
                         int64_t* outLen) { return cipher.decrypt(in, len, out, outLen); });
}

} // extern "C"
