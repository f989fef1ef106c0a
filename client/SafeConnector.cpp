/*
 * Builds the SM4 transport around a plain connector's transport and presents the result as a
 * connector. The public constructor makes the transport first, then delegates to the private one,
 * which hands it to the base and keeps both layers alive.
 */
#include "SafeConnector.h"

#include "Utils.h"

#include "TNonblockingSecurityTransport.h"
#include "TSecurityTransport.h"

#include <stdexcept>

using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TTransport;

namespace {

std::shared_ptr<TSecurityTransport> securityTransport(const Connector& inner, const QString& keyHex) {
    const QByteArray key = hexStringToBytes(keyHex);
    // The cipher reads 16 bytes whatever it is given.
    if (key.size() < SafeConnector::kKeySize) {
        throw std::invalid_argument("SM4 key text gives fewer than 16 bytes");
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.constData());
    const auto length = static_cast<uint32_t>(key.size());
    const uint32_t reclaim = SafeConnector::kReclaimThreshold;
    // USB gets the non-blocking variant, which takes one more flag; key, buffer size and reclaim
    // threshold are the same for both.
    if (inner.type() == Connector::usbType()) {
        return std::make_shared<TNonblockingSecurityTransport>(
            inner.transport(), bytes, length, true, TSecurityTransport::kDefaultBufferSize, reclaim);
    }
    return std::make_shared<TSecurityTransport>(inner.transport(), bytes, length,
                                                TSecurityTransport::kDefaultBufferSize, reclaim);
}

} // namespace

// inner must not be null, as it is dereferenced here. It is copied, not moved, because the order
// in which the two arguments are evaluated is unspecified.
SafeConnector::SafeConnector(std::shared_ptr<Connector> inner, const QString& keyHex, uint32_t maxFrameSize)
    : SafeConnector(inner, securityTransport(*inner, keyHex)) {
    // 0 leaves the transport's own limit in force.
    if (maxFrameSize > 0) {
        security_->setMaxFrameSize(maxFrameSize);
    }
}

// The base is initialised before the members, so inner and security are still intact when it reads
// them; the moves come after.
SafeConnector::SafeConnector(std::shared_ptr<Connector> inner, std::shared_ptr<TSecurityTransport> security)
    : Connector(security, inner->isShared()), inner_(std::move(inner)), security_(std::move(security)) {}

SafeConnector::~SafeConnector() = default;
