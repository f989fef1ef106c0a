#ifndef VARNOCK_TCUSTOMBUFFEREDTRANSPORTFACTORY_H
#define VARNOCK_TCUSTOMBUFFEREDTRANSPORTFACTORY_H

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransport.h>

#include <cstdint>
#include <memory>

namespace apache {
namespace thrift {
namespace transport {

// Makes buffered transports with read and write buffer sizes chosen by its creator; each starts
// empty whenever it is opened.
class TCustomBufferedTransportFactory : public TTransportFactory {
public:
    TCustomBufferedTransportFactory(uint32_t rBufSize, uint32_t wBufSize);
    ~TCustomBufferedTransportFactory() override = default;

    std::shared_ptr<TTransport> getTransport(std::shared_ptr<TTransport> trans) override;

private:
    const uint32_t rBufSize_;
    const uint32_t wBufSize_;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
