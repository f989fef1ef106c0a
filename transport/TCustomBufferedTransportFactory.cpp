/*
 * Wraps a given transport in a new reopenable buffered transport on every call, using the two
 * buffer sizes fixed at construction; the wrapper takes over the passed shared pointer.
 */
#include "TCustomBufferedTransportFactory.h"

#include "TReopenableBufferedTransport.h"

namespace apache {
namespace thrift {
namespace transport {

TCustomBufferedTransportFactory::TCustomBufferedTransportFactory(uint32_t rBufSize, uint32_t wBufSize)
    : rBufSize_(rBufSize), wBufSize_(wBufSize) {}

std::shared_ptr<TTransport> TCustomBufferedTransportFactory::getTransport(std::shared_ptr<TTransport> trans) {
    return std::make_shared<TReopenableBufferedTransport>(std::move(trans), rBufSize_, wBufSize_);
}

} // namespace transport
} // namespace thrift
} // namespace apache
