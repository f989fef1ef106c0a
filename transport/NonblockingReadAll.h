#ifndef VARNOCK_NONBLOCKINGREADALL_H
#define VARNOCK_NONBLOCKINGREADALL_H

#include <thrift/transport/TTransport.h>

#include <chrono>
#include <cstdint>

namespace apache {
namespace thrift {
namespace transport {

// Reads exactly len bytes from a stack whose bottom transport answers 0 while nothing has arrived
// (TNonblockingUsbSocket), with Thrift buffered transports above it. A buffered transport's own
// readAll takes that 0 for the end of input, so bytes that arrive in pieces would end the read;
// here, once a buffer is empty and nothing new has come, the wait goes to the transport below it,
// whose readAll waits with its own time-out of silence. Over any other transport this is its readAll.
uint32_t nonblockingReadAll(TTransport& transport, uint8_t* buf, uint32_t len);

// After a read of such a stack found nothing: waits up to `timeout` for bytes to arrive at its
// bottom and returns as soon as they do. Over a bottom that cannot be waited on, pauses briefly.
void waitReadable(TTransport& transport, std::chrono::milliseconds timeout);

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
