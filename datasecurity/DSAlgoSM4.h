#ifndef TESSALINE_DSALGOSM4_H
#define TESSALINE_DSALGOSM4_H

#include "DSAlgorithmBase.h"

namespace ds {

// SM4-ECB with PKCS#7 padding, keyed with the first 16 bytes of the key (later bytes are ignored).
// Both directions give a null QByteArray on failure: a key shorter than 16 bytes, or for decode an
// input that is not a whole, correctly padded ciphertext. A successful result is never null, so an
// empty plaintext can be told apart from a failure with isNull().
class DSAlgoSM4 : public DSAlgorithmBase {
public:
    explicit DSAlgoSM4(QByteArray key);

    QByteArray encode(QByteArray data) const override;
    QByteArray decode(QByteArray data) const override;
};

} // namespace ds

#endif
