#include "TReopenableBufferedTransport.h"

#include "FlushThenClose.h"

namespace apache {
namespace thrift {
namespace transport {

void TReopenableBufferedTransport::open() {
    dropBuffers();
    TBufferedTransport::open();
}

void TReopenableBufferedTransport::close() {
    // The read-ahead goes whether or not the flush inside close gets the last message out.
    setReadBuffer(rBuf_.get(), 0);
    // Thrift's own close skips the inner close when its flush throws.
    flushThenClose([this] { flush(); }, *transport_);
}

void TReopenableBufferedTransport::dropBuffers() {
    setReadBuffer(rBuf_.get(), 0);
    setWriteBuffer(wBuf_.get(), wBufSize_);
}

} // namespace transport
} // namespace thrift
} // namespace apache
