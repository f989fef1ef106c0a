/*
 * Turns each reply message into encrypted frames on the socket, bent into a faulty shape when the
 * call asks for one. The protocol's writes only collect bytes in a buffer; the flush at the end of
 * a message picks the shape and sends it. Frames normally pass through the security transport and
 * then the paced wire, which can slow them down. Buffer and pause are reset after every message,
 * so one shaper can serve many replies in turn.
 */
#include "ReplyShaper.h"

#include "TSecurityTransport.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <chrono>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

// The socket below the security transport: bytes go on as they come, or one at a time with a
// pause before each while paced.
class PacedWire : public apache::thrift::transport::TVirtualTransport<PacedWire> {
public:
    // The stop signal is held by reference and must outlive the wire.
    PacedWire(std::shared_ptr<TSocket> socket, const StopSignal& stop)
        : socket_(std::move(socket)), stop_(stop) {}

    bool isOpen() const override { return socket_->isOpen(); }
    void setPause(std::chrono::milliseconds pause) { pause_ = pause; }
    void write(const uint8_t* buf, uint32_t len) {
        if (pause_.count() <= 0) {
            socket_->write(buf, len);
            return;
        }
        for (uint32_t i = 0; i < len; ++i) {
            // The wait comes before the byte and ends the reply when it reports a stop, so a slow
            // reply cannot hold up shutdown; the client is then left with a partial frame.
            if (stop_.waitFor(pause_)) {
                throw TTransportException(TTransportException::INTERRUPTED, "stopping");
            }
            socket_->write(buf + i, 1);
        }
    }
    void flush() override { socket_->flush(); }

private:
    std::shared_ptr<TSocket> socket_;
    const StopSignal& stop_;
    std::chrono::milliseconds pause_{0};
};

namespace {

// Not a frame header of any frame a client accepts: a length whose sign bit is set.
const uint8_t kStrayBytes[] = {0xA5, 0x5A, 0xA5, 0x5A, 0xA5};

} // namespace

// The security transport is built from the key parameter, not from key_, because key_ is declared
// after framed_ and is not yet initialised at that point.
ReplyShaper::ReplyShaper(std::shared_ptr<TSocket> socket, const SimulatorSettings::Key& key,
                         CallTracker& tracker, const StopSignal& stop)
    : socket_(socket), wire_(std::make_shared<PacedWire>(socket, stop)),
      framed_(std::make_shared<TSecurityTransport>(wire_, key.data(), static_cast<uint32_t>(key.size()))),
      key_(key), tracker_(tracker) {}

ReplyShaper::~ReplyShaper() = default;

std::shared_ptr<apache::thrift::protocol::TProtocol> ReplyShaper::protocol(std::shared_ptr<TSocket> socket,
                                                                           const SimulatorSettings::Key& key,
                                                                           CallTracker& tracker,
                                                                           const StopSignal& stop) {
    return std::make_shared<TBinaryProtocol>(
        std::make_shared<ReplyShaper>(std::move(socket), key, tracker, stop));
}

bool ReplyShaper::isOpen() const {
    return socket_->isOpen();
}

// The flush closes a frame, so copies written before it share one. With a 100-byte message,
// sendFrame(2) sends one frame holding 200 bytes of message, while two calls of sendFrame(1) send
// two frames of 100.
void ReplyShaper::sendFrame(int copies) {
    for (int i = 0; i < copies; ++i) {
        framed_->write(reinterpret_cast<const uint8_t*>(message_.data()),
                       static_cast<uint32_t>(message_.size()));
    }
    framed_->flush();
}

// Uses a security transport of its own over a memory buffer, leaving the connection's transport
// and the wire untouched.
std::string ReplyShaper::frameInMemory() const {
    const auto memory = std::make_shared<TMemoryBuffer>();
    TSecurityTransport framed(memory, key_.data(), static_cast<uint32_t>(key_.size()));
    framed.write(reinterpret_cast<const uint8_t*>(message_.data()), static_cast<uint32_t>(message_.size()));
    framed.flush();
    return memory->getBufferAsString();
}

void ReplyShaper::flush() {
    // An empty flush passes straight on without asking the tracker, so it cannot use up a fault
    // meant for a real reply.
    if (message_.empty()) {
        socket_->flush();
        return;
    }
    const std::optional<FaultInjector::Fault> fault = tracker_.takeReplyFault();
    const FaultInjector::Action action = fault ? fault->action : FaultInjector::Action::Result;
    try {
        switch (action) {
        case FaultInjector::Action::Twice:
            sendFrame(1);
            sendFrame(1);
            break;
        case FaultInjector::Action::Packed:
            sendFrame(2);
            break;
        case FaultInjector::Action::Stray: {
            // In the same write as the frame, so that they reach the client with the reply.
            std::string bytes = frameInMemory();
            bytes.append(reinterpret_cast<const char*>(kStrayBytes), sizeof kStrayBytes);
            socket_->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()));
            socket_->flush();
            break;
        }
        case FaultInjector::Action::Trickle:
            // fault is set here, since without one the action is Result. The pause applies to each
            // byte of the frame, header included: 1 second becomes 1000 ms, so a 48-byte frame
            // takes about 48 seconds. Fractions of a millisecond are cut off, and a pause of 0
            // sends at full speed.
            wire_->setPause(std::chrono::milliseconds(static_cast<int64_t>(fault->seconds * 1000)));
            sendFrame(1);
            break;
        default:
            sendFrame(1);
            break;
        }
    } catch (...) {
        // Without this reset, a shaper used again after a failed send would put the old message in
        // front of the next one and might still be pacing.
        wire_->setPause(std::chrono::milliseconds(0));
        message_.clear();
        throw;
    }
    wire_->setPause(std::chrono::milliseconds(0));
    message_.clear();
}
