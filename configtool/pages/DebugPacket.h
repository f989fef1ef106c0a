#pragma once

#include <thrift/transport/TTransport.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// One packet of the printer's USB debug mode: "QMVB", command, param, payload length, the JSON
// payload, 0xFF 0xFF, "QMVE"; integers big-endian.
class DebugPacket {
public:
    // Replies larger than this are not taken from the printer.
    static constexpr uint32_t kLargestPayload = 16u * 1024 * 1024;
    // Bytes of a packet read at a time.
    static constexpr uint32_t kReadStep = 64u * 1024;

    // backlog holds bytes a rejected packet read past its own end; give every packet of one
    // transport the same backlog so that the replies behind a bad packet are still found.
    explicit DebugPacket(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                         std::shared_ptr<std::string> backlog = nullptr);

    std::string encode(uint16_t command, uint32_t param, const std::string& payload);
    // The whole packet in one write, then one flush; transport failures are thrown.
    bool write(uint16_t command, uint32_t param, const std::string& payload);
    // One packet; false when stopped or when the packet was malformed. Transport failures, the
    // channel's read time-out while waiting for a packet included, are thrown.
    bool read();
    // As read(), adding every byte consumed to count.
    bool read(uint64_t& count);
    void stop() { reading = false; }
    void clear();

    uint16_t command() const { return command_; }
    void setCommand(uint16_t value) { command_ = value; }
    uint32_t param() const { return param_; }
    void setParam(uint32_t value) { param_ = value; }
    std::string payload() const { return payload_; }
    void setPayload(const std::string& value) { payload_ = value; }

private:
    // Exactly size bytes, the backlog first.
    std::string take(uint32_t size, uint64_t& count);
    // Whether the marker was found; false once stopped.
    bool findBegin(uint64_t& count);

    std::atomic<bool> reading{false};
    uint16_t command_ = 0;
    uint32_t param_ = 0;
    std::string payload_;
    std::shared_ptr<apache::thrift::transport::TTransport> transport;
    std::shared_ptr<std::string> backlog;
};
