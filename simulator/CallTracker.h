#ifndef PRINTERSIM_CALLTRACKER_H
#define PRINTERSIM_CALLTRACKER_H

#include "FaultInjector.h"

#include <cstdint>
#include <optional>
#include <string>

// What one connection knows of the call being served: its port and peer, and the name and
// sequence id of the last call message read (the handlers see only the request envelope).
// One connection serves one call at a time on its own thread, so no lock is needed.
class CallTracker {
public:
    CallTracker(int port, std::string peer) : port_(port), peer_(std::move(peer)) {}

    void onMessage(const std::string& name, int32_t seqid) {
        name_ = name;
        seqid_ = seqid;
    }

    // A fault that changes how the reply of the call being served goes out; taken by the reply.
    void setReplyFault(const FaultInjector::Fault& fault) { replyFault_ = fault; }
    std::optional<FaultInjector::Fault> takeReplyFault() {
        std::optional<FaultInjector::Fault> fault = replyFault_;
        replyFault_.reset();
        return fault;
    }

    int port() const { return port_; }
    const std::string& peer() const { return peer_; }
    int32_t seqid() const { return seqid_; }
    // The multiplexed service name of the last call, or `fallback` for a bare method name.
    std::string service(const std::string& fallback) const {
        const size_t colon = name_.find(':');
        return colon == std::string::npos ? fallback : name_.substr(0, colon);
    }

private:
    int port_;
    std::string peer_;
    std::string name_;
    int32_t seqid_ = 0;
    std::optional<FaultInjector::Fault> replyFault_;
};

#endif
