/*
 * Computes the digest in one Qt call, so empty input still gives 16 bytes.
 */
#include "DSAlgoMD5.h"

#include <QCryptographicHash>

#include <utility>

namespace ds {

DSAlgoMD5::DSAlgoMD5(QByteArray key) : DSAlgorithmBase(std::move(key)) {}

QByteArray DSAlgoMD5::encode(QByteArray data) const {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

} // namespace ds
