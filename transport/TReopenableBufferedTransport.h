#ifndef VARNOCK_TREOPENABLEBUFFEREDTRANSPORT_H
#define VARNOCK_TREOPENABLEBUFFEREDTRANSPORT_H

#include <thrift/TConfiguration.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <memory>

namespace apache {
namespace thrift {
namespace transport {

// Thrift's buffered transport for a link that is closed and opened again: each opening starts
// with empty buffers, and a close ends the link below even when its flush fails. Thrift's own keeps
// what it read ahead across close and open, so that the next call on the new link would read the
// last link's bytes first.
class TReopenableBufferedTransport : public TBufferedTransport {
public:
    TReopenableBufferedTransport(std::shared_ptr<TTransport> transport, uint32_t rBufSize, uint32_t wBufSize,
                                 std::shared_ptr<TConfiguration> config = nullptr)
        : TBufferedTransport(std::move(transport), rBufSize, wBufSize, std::move(config)) {}

    void open() override;
    void close() override;
    // Drops what was read ahead and not yet taken.
    void discardUnread() { setReadBuffer(rBuf_.get(), 0); }

private:
    void dropBuffers();
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
