#ifndef VARNOCK_LINKCONTROL_H
#define VARNOCK_LINKCONTROL_H

#include <thrift/transport/TTransport.h>

namespace apache {
namespace thrift {
namespace transport {

// Steps on a whole transport stack, taken at its bottom: through the security and buffered
// transports down to a TCP socket or a USB socket.

// Ends, from another thread, the calls under way on the link without freeing anything they use:
// a TCP socket is shut down in both directions, a USB socket shut (see TNonblockingUsbSocket).
// Close the stack as usual once they have returned. False when the stack's bottom is of another
// kind and nothing was done.
bool shutdownLink(TTransport& transport);

// Drops what arrived on an open link since its last call read its reply: the rest of a frame in
// the security transport, read-ahead of a buffered transport, and what waits at the bottom,
// without waiting for more.
void discardReceived(TTransport& transport);

// Whether what is written on the stack stays in its top layer's memory until the flush, one whole
// message at a time (the security transports): writing a message there never waits on the link.
bool keepsWholeMessage(TTransport& transport);

// Drops what was written on such a stack since its last flush, so that a message whose writing
// failed half-way is never sent.
void discardUnsent(TTransport& transport);

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
