#include "NonblockingReadAll.h"

#include "TNonblockingUsbSocket.h"

#include <thrift/transport/TBufferTransports.h>

#include <memory>

namespace apache {
namespace thrift {
namespace transport {

uint32_t nonblockingReadAll(TTransport& transport, uint8_t* buf, uint32_t len) {
    auto* buffered = dynamic_cast<TBufferedTransport*>(&transport);
    if (buffered == nullptr) {
        return transport.readAll(buf, len);
    }
    uint32_t have = 0;
    while (have < len) {
        const uint32_t got = buffered->read(buf + have, len - have);
        if (got == 0) {
            // The buffer is empty, so no byte can be overtaken by reading below it.
            const std::shared_ptr<TTransport> below = buffered->getUnderlyingTransport();
            return have + nonblockingReadAll(*below, buf + have, len - have);
        }
        have += got;
    }
    return have;
}

void waitReadable(TTransport& transport, std::chrono::milliseconds timeout) {
    if (auto* buffered = dynamic_cast<TBufferedTransport*>(&transport)) {
        // Only called once a read came back empty, so nothing is buffered here.
        waitReadable(*buffered->getUnderlyingTransport(), timeout);
        return;
    }
    if (auto* usb = dynamic_cast<TNonblockingUsbSocket*>(&transport)) {
        usb->waitReadable(timeout);
        return;
    }
    pauseBriefly(timeout);
}

} // namespace transport
} // namespace thrift
} // namespace apache
