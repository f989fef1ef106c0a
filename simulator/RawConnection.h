#ifndef PRINTERSIM_RAWCONNECTION_H
#define PRINTERSIM_RAWCONNECTION_H

#include "HandlerBase.h"

#include <thrift/transport/TSocket.h>

#include <memory>

// One connection to the raw port, as a CUPS socket:// backend makes it. What it carries follows
// the printer's print mode when it opens:
// - STANDARD: the print filter's in-band RPC. Frames of both keys arrive on one stream: each is
//   tried with the built-in key, then with the print key, and is answered on the same stream in
//   the key it came in (command services under the built-in key, the print service under the
//   print key).
// - COMPAT and FORWARD: the plain job, stored as it comes until the peer closes.
class RawConnection {
public:
    static void serve(const std::shared_ptr<apache::thrift::transport::TSocket>& socket,
                      const std::shared_ptr<const HandlerContext>& context, int port);

private:
    static void serveFrames(apache::thrift::transport::TSocket& socket,
                            const std::shared_ptr<const HandlerContext>& context, int port);
    static void servePlainJob(apache::thrift::transport::TSocket& socket,
                              const std::shared_ptr<const HandlerContext>& context, int port);
};

#endif
