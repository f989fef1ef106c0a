#ifndef PRINTERSIM_RPCCONNECTION_H
#define PRINTERSIM_RPCCONNECTION_H

#include "CallTracker.h"
#include "FaultInjector.h"
#include "HandlerBase.h"

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

#include <thrift/transport/TSocket.h>

#include <memory>

// One connection to an RPC port: every frame in one key, answered in that key. The command port
// (9202) takes the multiplexed command services under the built-in key; the print port (9201)
// the print service under the print key.
class RpcConnection {
public:
    enum class Kind { Command, Print };

    static void serve(const std::shared_ptr<apache::thrift::transport::TSocket>& socket,
                      const std::shared_ptr<const HandlerContext>& context, Kind kind, int port);

    // The protocol that reads one frame's call and reports it to the tracker.
    static std::shared_ptr<apache::thrift::protocol::TProtocol>
    callProtocol(const std::shared_ptr<apache::thrift::transport::TTransport>& frame, CallTracker& tracker);

    // What a connection fault puts on the wire in place of the reply; the caller closes after it.
    static void sendBrokenReply(apache::thrift::transport::TSocket& socket, FaultInjector::Action action);

    // Logs why a connection was dropped, unless it simply ended or the simulator is stopping.
    static void reportEnd(const std::string& peer, int port, const std::exception& e);
};

#endif
