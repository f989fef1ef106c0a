#ifndef VARNOCK_FLUSHTHENCLOSE_H
#define VARNOCK_FLUSHTHENCLOSE_H

#include <thrift/transport/TTransport.h>

namespace apache {
namespace thrift {
namespace transport {

// The close of a layer that sends what it holds before the link ends: flush, then close the
// transport below. The inner transport is closed whatever the flush does, and a flush that failed
// is reported after it; a link left open under a failed flush could never be opened afresh.
template <class Flush> void flushThenClose(Flush&& flush, TTransport& inner) {
    try {
        flush();
    } catch (...) {
        try {
            inner.close();
        } catch (...) {
            // The flush's failure is the one the caller needs to hear of.
        }
        throw;
    }
    inner.close();
}

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
