/*
 * Serves one raw-port connection until it ends, either as a series of encrypted calls or as a
 * single byte stream stored as a job. For calls, the key chooser examines the first cipher block
 * of a frame, and the key it finds also selects the processor and encrypts the reply. That choice
 * travels through a flag shared by the chooser and the loop, so a frame must be processed before
 * the next one is read. A plain job is started, filled and finished in the shared printer state,
 * then entered in the call log.
 */
#include "RawConnection.h"

#include "CallRecordingProtocol.h"
#include "Diagnostics.h"
#include "FrameReader.h"
#include "ReplyShaper.h"
#include "RpcConnection.h"
#include "ServiceProcessors.h"

#include <openssl/evp.h>
#include <thrift/transport/TTransportException.h>

#include <memory>

using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

namespace {

constexpr uint32_t kPlainChunk = 65536;

// Whether `first` (a frame's first cipher block) decrypts under `key` to the strict binary protocol
// header of a call (version 1, type call or oneway): what every client of the system writes first,
// and what a frame in the other key practically never decrypts to. ECB lets the first block be read
// alone, so the key is known before the rest of a print block has arrived.
bool callUnder(const SimulatorSettings::Key& key, const uint8_t* first) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    uint8_t plain[16];
    int length = 0;
    // Padding must be off: with it on, OpenSSL holds back the last full block when decrypting, so
    // length would be 0 instead of 16 and even the right key would be refused.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain, &length, first, 16) != 1 || length != 16) {
        return false;
    }
    // The header is big-endian: 80 01 is the version, and the last byte is the message type, 1 for
    // a call and 4 for a oneway. For example, 80 01 00 02 is a reply and is refused.
    return plain[0] == 0x80 && plain[1] == 0x01 && plain[2] == 0x00 && (plain[3] == 0x01 || plain[3] == 0x04);
}

} // namespace

void RawConnection::serve(const std::shared_ptr<TSocket>& socket,
                          const std::shared_ptr<const HandlerContext>& context, int port) {
    // The mode is read once, so a later change of mode does not affect a connection that is
    // already being served.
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
    FrameReader frames(socket);
    bool commandFrame = true;
    const FrameReader::KeyChooser chooseKey =
        [&context, &commandFrame](const uint8_t* first) -> std::optional<SimulatorSettings::Key> {
        const SimulatorSettings::Key builtin = context->state->builtinKey();
        if (callUnder(builtin, first)) {
            commandFrame = true;
            return builtin;
        }
        // Fetched again for every frame the built-in key does not fit, so a print key replaced
        // during the connection applies from the next frame.
        const SimulatorSettings::Key print = context->state->printKey();
        if (callUnder(print, first)) {
            commandFrame = false;
            return print;
        }
        // commandFrame keeps its value from the previous frame here, which does no harm because
        // the loop throws before using it.
        return std::nullopt;
    };
    try {
        while (!context->stop->stopRequested() && frames.next(chooseKey)) {
            frames.checkLength();
            if (!frames.chosenKey()) {
                throw TTransportException(TTransportException::CORRUPTED_DATA,
                                          "a frame that decrypts to a call under neither key");
            }
            const SimulatorSettings::Key key = *frames.chosenKey();
            // Built anew for each call, because the next frame may come in the other key and a
            // shaper keeps one key for life.
            const auto reply = ReplyShaper::protocol(out, key, tracker, *context->stop);
            (commandFrame ? command : print)
                ->process(RpcConnection::callProtocol(frames.open(key), tracker), reply, nullptr);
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
            // A read of 0 bytes means the stream has ended, the one way a job becomes complete. An
            // exception leaves complete false, yet the job is still finished and logged below with
            // what had arrived.
            if (got == 0) {
                complete = true;
                break;
            }
            context->state->appendPlainJob(jobId,
                                           std::string(reinterpret_cast<const char*>(chunk.data()), got));
            // Counted after the append, so the logged total covers just the chunks the printer
            // state accepted.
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
