#include "RpcConnection.h"

#include "CallRecordingProtocol.h"
#include "CryptoText.h"
#include "Diagnostics.h"
#include "FrameReader.h"
#include "LargeReply.h"
#include "ProtocolLimits.h"
#include "ReplyShaper.h"
#include "ServiceProcessors.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransportException.h>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

void RpcConnection::serve(const std::shared_ptr<TSocket>& socket,
                          const std::shared_ptr<const HandlerContext>& context, Kind kind, int port) {
    CallTracker tracker(port, socket->getPeerAddress());
    const auto processor = kind == Kind::Command ? ServiceProcessors::command(context, tracker)
                                                 : ServiceProcessors::print(context, tracker);
    // The print key is taken as the connection opens: a key replaced later serves later connections.
    const SimulatorSettings::Key key =
        kind == Kind::Command ? context->state->builtinKey() : context->state->printKey();
    // Large replies are streamed past the shaper; every other reply goes out as its fault shapes it.
    const auto output = std::make_shared<TBinaryProtocol>(std::make_shared<LargeReply::Transport>(
        std::make_shared<ReplyShaper>(socket, key, tracker, *context->stop), socket, key));
    FrameReader frames(*socket);
    try {
        // Decrypted as it arrives: the key of a connection is known before its frames come.
        const FrameReader::KeyChooser connectionKey = [&key](const uint8_t*) { return key; };
        while (!context->stop->stopRequested() && frames.next(connectionKey)) {
            if (!processor->process(callProtocol(frames.open(key), tracker), output, nullptr)) {
                Diagnostics::line("dropped the connection from " + tracker.peer() + " on port " +
                                  std::to_string(port) + ": a message that is no call");
                break;
            }
        }
    } catch (const ConnectionFault& fault) {
        sendBrokenReply(*socket, fault.action);
    } catch (const std::exception& e) {
        reportEnd(tracker.peer(), port, e);
    }
    socket->close();
}

std::shared_ptr<apache::thrift::protocol::TProtocol>
RpcConnection::callProtocol(const std::shared_ptr<apache::thrift::transport::TTransport>& frame,
                            CallTracker& tracker) {
    // Every client of the system writes the strict message header; anything else is refused early.
    // A length or count on the wire decides what the reader allocates before the bytes arrive, so
    // the system's limits bound them as in every other reader of RPC messages.
    const bool strictRead = true;
    const bool strictWrite = true;
    const auto binary = std::make_shared<TBinaryProtocol>(frame, qv::rpc::ProtocolLimits::kStringSizeLimit,
                                                          qv::rpc::ProtocolLimits::kContainerSizeLimit,
                                                          strictRead, strictWrite);
    qv::rpc::ProtocolLimits::apply(*binary);
    auto recording = std::make_shared<CallRecordingProtocol>(binary, tracker);
    qv::rpc::ProtocolLimits::apply(*recording);
    return recording;
}

void RpcConnection::sendBrokenReply(TSocket& socket, FaultInjector::Action action) {
    try {
        if (action == FaultInjector::Action::Garbage) {
            // A frame of the right form whose body decrypts to nothing valid.
            CryptoText::Bytes frame = {0, 0, 0, 32};
            const CryptoText::Bytes body = CryptoText::randomBytes(32);
            frame.insert(frame.end(), body.begin(), body.end());
            socket.write(frame.data(), static_cast<uint32_t>(frame.size()));
        } else if (action == FaultInjector::Action::Oversize) {
            // 0x7FFFFFF0: a positive multiple of 16 beyond every client's frame limit.
            const uint8_t header[] = {0x7f, 0xff, 0xff, 0xf0};
            socket.write(header, sizeof header);
        }
        socket.flush();
    } catch (const TTransportException& e) {
        Diagnostics::line(std::string("could not send the broken reply: ") + e.what());
    }
}

void RpcConnection::reportEnd(const std::string& peer, int port, const std::exception& e) {
    if (const auto* transport = dynamic_cast<const TTransportException*>(&e)) {
        if (transport->getType() == TTransportException::END_OF_FILE ||
            transport->getType() == TTransportException::INTERRUPTED) {
            return;
        }
    }
    Diagnostics::line("dropped the connection from " + peer + " on port " + std::to_string(port) + ": " +
                      e.what());
}
