#include "TReopenableBufferedTransport.h"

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
    TBufferedTransport::close();
}

void TReopenableBufferedTransport::dropBuffers() {
    setReadBuffer(rBuf_.get(), 0);
    setWriteBuffer(wBuf_.get(), wBufSize_);
}

} // namespace transport
} // namespace thrift
} // namespace apache
