#ifndef PRINTERSIM_CALLRECORDINGPROTOCOL_H
#define PRINTERSIM_CALLRECORDINGPROTOCOL_H

#include "CallTracker.h"

#include <thrift/protocol/TProtocolDecorator.h>

#include <memory>
#include <string>

// Reads like the protocol it wraps, and tells the connection's tracker the name and sequence id of
// every message header it reads, so that the call log can name them.
class CallRecordingProtocol : public apache::thrift::protocol::TProtocolDecorator {
public:
    CallRecordingProtocol(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol, CallTracker& tracker)
        : TProtocolDecorator(std::move(protocol)), tracker_(tracker) {}

    uint32_t readMessageBegin_virt(std::string& name, apache::thrift::protocol::TMessageType& type,
                                   int32_t& seqid) override {
        const uint32_t size = TProtocolDecorator::readMessageBegin_virt(name, type, seqid);
        tracker_.onMessage(name, seqid);
        return size;
    }

private:
    CallTracker& tracker_;
};

#endif
