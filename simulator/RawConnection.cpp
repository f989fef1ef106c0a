#include "RawConnection.h"

#include "CallRecordingProtocol.h"
#include "Diagnostics.h"
#include "RpcConnection.h"
#include "ServiceProcessors.h"
#include "Sm4Cipher.h"
#include "TSecurityTransport.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <vector>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

namespace {

constexpr uint32_t kPlainChunk = 65536;

// The strict binary protocol header of a call (version 1, type call or oneway): what every
// client of the system writes first, and what a frame in the wrong key almost never decrypts to.
bool startsWithCall(const std::vector<uint8_t>& plain, int64_t length) {
    return length >= 4 && plain[0] == 0x80 && plain[1] == 0x01 && plain[2] == 0x00 &&
           (plain[3] == 0x01 || plain[3] == 0x04);
}

bool tryKey(const SimulatorSettings::Key& key, const std::vector<uint8_t>& frame, std::vector<uint8_t>& plain,
            int64_t& length) {
    return Sm4Cipher(key.data())
               .decrypt(frame.data(), static_cast<int64_t>(frame.size()), plain.data(), &length) &&
           startsWithCall(plain, length);
}

// Reads the 4-byte frame header; false at a clean end of input before it.
bool readHeader(TSocket& socket, uint8_t header[4]) {
    uint32_t have = 0;
    while (have < 4) {
        const uint32_t got = socket.read(header + have, 4 - have);
        if (got == 0) {
            if (have == 0) {
                return false;
            }
            throw TTransportException(TTransportException::END_OF_FILE, "partial frame header");
        }
        have += got;
    }
    return true;
}

} // namespace

void RawConnection::serve(const std::shared_ptr<TSocket>& socket,
                          const std::shared_ptr<const HandlerContext>& context, int port) {
    if (context->state->mode() == PrinterState::PrintMode::Standard) {
        serveFrames(*socket, context, port);
    } else {
        servePlainJob(*socket, context, port);
    }
    socket->close();
}

void RawConnection::serveFrames(TSocket& socket, const std::shared_ptr<const HandlerContext>& context,
                                int port) {
    CallTracker tracker(port, socket.getPeerAddress());
    const auto command = ServiceProcessors::command(context, tracker);
    const auto print = ServiceProcessors::print(context, tracker);
    // Replies go straight to the socket, framed in the key of the call they answer.
    const std::shared_ptr<TSocket> out(&socket, [](TSocket*) {});
    std::vector<uint8_t> frame;
    std::vector<uint8_t> plain;
    try {
        uint8_t header[4];
        while (!context->stop->stopRequested() && readHeader(socket, header)) {
            const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(header[0]) << 24 |
                                                      static_cast<uint32_t>(header[1]) << 16 |
                                                      static_cast<uint32_t>(header[2]) << 8 | header[3]);
            if (size <= 0 || size % 16 != 0 ||
                static_cast<uint32_t>(size) > TSecurityTransport::kMaxFrameSize) {
                throw TTransportException(TTransportException::CORRUPTED_DATA,
                                          "invalid frame length " + std::to_string(size));
            }
            frame.resize(static_cast<size_t>(size));
            socket.readAll(frame.data(), static_cast<uint32_t>(size));
            plain.resize(frame.size());

            int64_t length = 0;
            SimulatorSettings::Key key = context->state->builtinKey();
            bool commandFrame = true;
            if (!tryKey(key, frame, plain, length)) {
                key = context->state->printKey();
                commandFrame = false;
                if (!tryKey(key, frame, plain, length)) {
                    throw TTransportException(TTransportException::CORRUPTED_DATA,
                                              "a frame that decrypts to a call under neither key");
                }
            }
            const auto in = std::make_shared<TMemoryBuffer>(plain.data(), static_cast<uint32_t>(length));
            const auto reply =
                std::make_shared<TSecurityTransport>(out, key.data(), static_cast<uint32_t>(key.size()));
            const auto input =
                std::make_shared<CallRecordingProtocol>(std::make_shared<TBinaryProtocol>(in), tracker);
            (commandFrame ? command : print)
                ->process(input, std::make_shared<TBinaryProtocol>(reply), nullptr);
        }
    } catch (const ConnectionFault& fault) {
        RpcConnection::sendBrokenReply(socket, fault.action);
    } catch (const std::exception& e) {
        RpcConnection::reportEnd(tracker.peer(), port, e);
    }
}

void RawConnection::servePlainJob(TSocket& socket, const std::shared_ptr<const HandlerContext>& context,
                                  int port) {
    const std::string client = socket.getPeerAddress();
    const std::string jobId = context->state->startPlainJob(port, client);
    std::vector<uint8_t> chunk(kPlainChunk);
    int64_t bytes = 0;
    bool complete = false;
    try {
        for (;;) {
            const uint32_t got = socket.read(chunk.data(), kPlainChunk);
            if (got == 0) {
                complete = true;
                break;
            }
            context->state->appendPlainJob(jobId,
                                           std::string(reinterpret_cast<const char*>(chunk.data()), got));
            bytes += got;
        }
    } catch (const std::exception& e) {
        RpcConnection::reportEnd(client, port, e);
    }
    context->state->finishPlainJob(jobId, complete);

    CallLog::Entry entry;
    entry.port = port;
    entry.service = "raw";
    entry.method = "plainJob";
    entry.extra["jobID"] = jobId;
    entry.extra["bytes"] = static_cast<Json::Int64>(bytes);
    entry.extra["complete"] = complete;
    context->callLog->write(entry);
}
