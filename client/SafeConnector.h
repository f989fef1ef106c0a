#pragma once

#include "Connector.h"

#include <memory>

// The connector the programs call through: it wraps a plain connector and puts the SM4-framed
// security transport, keyed with a 16-byte key given as hexadecimal text, around its transport.
class SafeConnector : public Connector {
public:
    static constexpr int kKeySize = 16;

    // Throws std::invalid_argument when keyHex gives fewer than 16 key bytes.
    SafeConnector(std::shared_ptr<Connector> inner, const QString& keyHex);
    ~SafeConnector() override;

    // The innermost plain connector's type: "socket" or "usb".
    QString type() const override { return inner_->type(); }

private:
    std::shared_ptr<Connector> inner_;
};
