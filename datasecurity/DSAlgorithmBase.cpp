/*
 * Holds the key for subclasses and returns data unchanged in whichever direction a subclass leaves
 * alone, as DSAlgoMD5 does with decode.
 */
#include "DSAlgorithmBase.h"

#include <utility>

namespace ds {

DSAlgorithmBase::DSAlgorithmBase(QByteArray key) : m_key(std::move(key)) {}

DSAlgorithmBase::~DSAlgorithmBase() = default;

void DSAlgorithmBase::setKey(QByteArray key) {
    m_key = std::move(key);
}

QByteArray DSAlgorithmBase::encode(QByteArray data) const {
    return data;
}

QByteArray DSAlgorithmBase::decode(QByteArray data) const {
    return data;
}

} // namespace ds
