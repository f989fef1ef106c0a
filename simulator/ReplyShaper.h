#ifndef PRINTERSIM_REPLYSHAPER_H
#define PRINTERSIM_REPLYSHAPER_H

#include "CallTracker.h"
#include "SimulatorSettings.h"
#include "StopSignal.h"

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TVirtualTransport.h>

#include <memory>
#include <string>

class PacedWire;

// The transport a connection's replies are written to: each message goes out as one frame in
// the connection's key, unless the call's fault (CallTracker::takeReplyFault) shapes it: sent
// twice, twice in one frame, followed by stray bytes, or a byte at a time.
class ReplyShaper : public apache::thrift::transport::TVirtualTransport<ReplyShaper> {
public:
    ReplyShaper(std::shared_ptr<apache::thrift::transport::TSocket> socket, const SimulatorSettings::Key& key,
                CallTracker& tracker, const StopSignal& stop);
    ~ReplyShaper() override;

    // The binary protocol over a new shaper, as the generated processors write replies.
    static std::shared_ptr<apache::thrift::protocol::TProtocol>
    protocol(std::shared_ptr<apache::thrift::transport::TSocket> socket, const SimulatorSettings::Key& key,
             CallTracker& tracker, const StopSignal& stop);

    bool isOpen() const override;
    void write(const uint8_t* buf, uint32_t len) { message_.append(reinterpret_cast<const char*>(buf), len); }
    void flush() override;

private:
    void sendFrame(int copies);
    // The message framed as sendFrame(1) would send it.
    std::string frameInMemory() const;

    std::shared_ptr<apache::thrift::transport::TSocket> socket_;
    std::shared_ptr<PacedWire> wire_;
    std::shared_ptr<apache::thrift::transport::TTransport> framed_;
    const SimulatorSettings::Key key_;
    CallTracker& tracker_;
    std::string message_;
};

#endif
