#ifndef TESSALINE_DSALGORITHMBASE_H
#define TESSALINE_DSALGORITHMBASE_H

#include <QByteArray>

namespace ds {

// One encoding algorithm with an optional key. The base passes data through unchanged.
class DSAlgorithmBase {
public:
    DSAlgorithmBase() = default;
    explicit DSAlgorithmBase(QByteArray key);
    virtual ~DSAlgorithmBase();

    virtual void setKey(QByteArray key);
    virtual QByteArray encode(QByteArray data) const;
    virtual QByteArray decode(QByteArray data) const;

protected:
    QByteArray m_key;
};

} // namespace ds

#endif
