#ifndef QV_RPC_PROTOCOLLIMITS_H
#define QV_RPC_PROTOCOLLIMITS_H

#include <cstdint>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace qv {
namespace rpc {

// Bounds for everything that reads RPC messages from a printer. A length or count on the wire
// decides how much the reader allocates before the bytes arrive, so a corrupt or hostile reply
// must fail with an exception instead of asking for gigabytes.
class ProtocolLimits {
public:
    // Largest string or binary field: above the 4 MiB firmware blocks and 409600-byte job blocks.
    static constexpr int32_t kStringSizeLimit = 16 * 1024 * 1024;
    // Largest list or map: the model's containers hold a handful of entries.
    static constexpr int32_t kContainerSizeLimit = 65536;
    // Largest reply frame the security transport accepts (256 MiB over TCP, 8 MiB over USB). A
    // reply's strings and container counts are bounded by it alone: nothing in a reply is larger
    // than its frame, and each container element takes at least one byte of it.
    static constexpr int32_t kReplyFrameLimit = 256 * 1024 * 1024;
    // Largest message a transport reads: a reply may fill its frame, and the security transport
    // reads a frame from its socket in one piece.
    static constexpr int kMaxMessageSize = kReplyFrameLimit;
    // Largest frame of Thrift's framed transports: one string at the limit plus the envelope.
    static constexpr int kMaxFrameSize = 2 * kStringSizeLimit;
    // Nesting depth of structures, skipped unknown fields included (Thrift's usual value).
    static constexpr int kRecursionLimit = 64;

    // The configuration to give every transport that carries RPC messages.
    static std::shared_ptr<apache::thrift::TConfiguration> configuration();

    // Sets the recursion limit on any protocol, and the string and container limits as well when
    // it is a binary protocol. A multiplexed protocol keeps its own depth count: apply this to it
    // and to the binary protocol it wraps.
    static void apply(apache::thrift::protocol::TProtocol& protocol);

    // A binary protocol over transport with every limit applied; strict message headers are
    // written and not demanded on read, as with Thrift's default binary protocol.
    static std::shared_ptr<apache::thrift::protocol::TBinaryProtocol>
    binaryProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport);

    // A binary protocol for the replies of the client wrappers: strings and containers bounded by
    // kReplyFrameLimit, the recursion limit as everywhere; strict headers as binaryProtocol. The
    // transport's own budget per message, which Thrift keeps at 100 MiB unless configured, is
    // raised to kMaxMessageSize from its next message on, so that a whole frame is read.
    static std::shared_ptr<apache::thrift::protocol::TBinaryProtocol>
    replyProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport);

    // A factory for binary protocols with every limit applied, for servers and processors.
    static std::shared_ptr<apache::thrift::protocol::TProtocolFactory> binaryProtocolFactory();
};

} // namespace rpc
} // namespace qv

#endif
