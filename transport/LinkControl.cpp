/*
 * Walks a stack of transports from its top layer to its bottom by asking what kind each layer is,
 * and acts on the layers it recognises. Shutting down concerns the bottom alone, dropping received
 * bytes visits the layers on the way down, and the two functions about unsent messages look at the
 * top layer only. No reference is taken, so the caller keeps the stack alive during a call.
 */
#include "LinkControl.h"

#include "TNonblockingUsbSocket.h"
#include "TReopenableBufferedTransport.h"
#include "TSecurityTransport.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <sys/socket.h>

namespace apache {
namespace thrift {
namespace transport {

namespace {

// The transport below a layer of the system's stacks, or null at the bottom.
TTransport* below(TTransport& transport) {
    if (auto* security = dynamic_cast<TSecurityTransport*>(&transport)) {
        return security->getUnderlyingTransport().get();
    }
    if (auto* buffered = dynamic_cast<TBufferedTransport*>(&transport)) {
        // The buffered layer keeps its own reference to the transport, so the raw pointer stays
        // good after the temporary shared pointer is gone.
        return buffered->getUnderlyingTransport().get();
    }
    if (auto* framed = dynamic_cast<TFramedTransport*>(&transport)) {
        return framed->getUnderlyingTransport().get();
    }
    return nullptr;
}

} // namespace

bool shutdownLink(TTransport& transport) {
    TTransport* layer = &transport;
    while (TTransport* next = below(*layer)) {
        layer = next;
    }
    if (auto* socket = dynamic_cast<TSocket*>(layer)) {
        const THRIFT_SOCKET fd = socket->getSocketFD();
        // A socket that is not open has no descriptor to shut down, yet true is still returned
        // because the bottom is of a known kind.
        if (fd != THRIFT_INVALID_SOCKET) {
            // Wakes a blocked send or receive; the descriptor stays the socket's until its close.
            ::shutdown(fd, SHUT_RDWR);
        }
        return true;
    }
    if (auto* usb = dynamic_cast<TNonblockingUsbSocket*>(layer)) {
        usb->shutdown();
        return true;
    }
    return false;
}

void discardReceived(TTransport& transport) {
    for (TTransport* layer = &transport; layer != nullptr; layer = below(*layer)) {
        if (auto* security = dynamic_cast<TSecurityTransport*>(layer)) {
            security->discardUnread();
        } else if (auto* buffered = dynamic_cast<TReopenableBufferedTransport*>(layer)) {
            buffered->discardUnread();
        } else if (auto* usb = dynamic_cast<TNonblockingUsbSocket*>(layer)) {
            usb->discardReceived();
        } else if (auto* socket = dynamic_cast<TSocket*>(layer)) {
            const THRIFT_SOCKET fd = socket->getSocketFD();
            uint8_t dropped[4096];
            // MSG_DONTWAIT makes recv fail once the queue is empty instead of blocking. With 5000
            // bytes queued, the calls can bring 4096, then 904, then -1, which ends the loop; 0,
            // the peer's end, ends it too.
            while (fd != THRIFT_INVALID_SOCKET && ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT) > 0) {
            }
        }
    }
}

bool keepsWholeMessage(TTransport& transport) {
    // A security transport below another layer does not count, as the top layer is the one that
    // receives the writes.
    return dynamic_cast<TSecurityTransport*>(&transport) != nullptr;
}

void discardUnsent(TTransport& transport) {
    if (auto* security = dynamic_cast<TSecurityTransport*>(&transport)) {
        security->discardUnwritten();
    }
}

} // namespace transport
} // namespace thrift
} // namespace apache
