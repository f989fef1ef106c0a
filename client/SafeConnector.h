#pragma once

#include "Connector.h"

#include <cstdint>
#include <memory>

namespace apache {
namespace thrift {
namespace transport {
class TSecurityTransport;
} // namespace transport
} // namespace thrift
} // namespace apache

// The connector the programs call through: it wraps a plain connector and puts the SM4-framed
// security transport, keyed with a 16-byte key given as hexadecimal text, around its transport.
class SafeConnector : public Connector {
public:
    static constexpr int kKeySize = 16;
    // Buffers grown above this are given back after their message: above the write buffer of a
    // 4 MiB firmware block, so that a steady exchange allocates nothing, while a large reply (a
    // log query) is not kept for as long as the connector lives.
    static constexpr uint32_t kReclaimThreshold = 8 * 1024 * 1024;

    // Throws std::invalid_argument when keyHex gives fewer than 16 key bytes. maxFrameSize bounds
    // the reply frames taken from the printer: a program whose replies are small gives its own, far
    // below the transport's (256 MiB over TCP, 8 MiB over USB), which 0 keeps.
    SafeConnector(std::shared_ptr<Connector> inner, const QString& keyHex, uint32_t maxFrameSize = 0);
    ~SafeConnector() override;

    // The innermost plain connector's type: "socket" or "usb".
    QString type() const override { return inner_->type(); }

private:
    SafeConnector(std::shared_ptr<Connector> inner,
                  std::shared_ptr<apache::thrift::transport::TSecurityTransport> security);

    std::shared_ptr<Connector> inner_;
    std::shared_ptr<apache::thrift::transport::TSecurityTransport> security_;
};
