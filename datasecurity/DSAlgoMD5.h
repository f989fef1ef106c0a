#ifndef TESSALINE_DSALGOMD5_H
#define TESSALINE_DSALGOMD5_H

#include "DSAlgorithmBase.h"

namespace ds {

// MD5 digest as 16 raw bytes. A key is accepted for symmetry with the other algorithms but unused.
class DSAlgoMD5 : public DSAlgorithmBase {
public:
    DSAlgoMD5() = default;
    explicit DSAlgoMD5(QByteArray key);

    QByteArray encode(QByteArray data) const override;
};

} // namespace ds

#endif
