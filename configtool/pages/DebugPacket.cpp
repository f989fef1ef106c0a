#include "DebugPacket.h"

#include "NonblockingReadAll.h"

#include <QDebug>

#include <algorithm>

using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

const char kBegin[] = "QMVB";
const char kEnd[] = "QMVE";

void putBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

uint32_t bigEndian(const std::string& bytes) {
    uint32_t value = 0;
    for (const char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

} // namespace

DebugPacket::DebugPacket(std::shared_ptr<TTransport> transport, std::shared_ptr<std::string> backlog)
    : transport(std::move(transport)),
      backlog(backlog ? std::move(backlog) : std::make_shared<std::string>()) {}

void DebugPacket::clear() {
    reading = false;
    command_ = 0;
    param_ = 0;
    payload_.clear();
}

std::string DebugPacket::encode(uint16_t command, uint32_t param, const std::string& payload) {
    command_ = command;
    param_ = param;
    payload_ = payload;
    std::string packet(kBegin, 4);
    putBigEndian(packet, command, 2);
    putBigEndian(packet, param, 4);
    putBigEndian(packet, payload.size(), 4);
    packet += payload;
    packet.push_back('\xff');
    packet.push_back('\xff');
    packet.append(kEnd, 4);
    return packet;
}

bool DebugPacket::write(uint16_t command, uint32_t param, const std::string& payload) {
    const std::string packet = encode(command, param, payload);
    transport->write(reinterpret_cast<const uint8_t*>(packet.data()), static_cast<uint32_t>(packet.size()));
    transport->flush();
    return true;
}

std::string DebugPacket::take(uint32_t size, uint64_t& count) {
    std::string bytes = backlog->substr(0, size);
    backlog->erase(0, bytes.size());
    // The buffer grows with the bytes that arrive, not with the length a packet claims.
    while (bytes.size() < size) {
        const size_t have = bytes.size();
        const size_t step = std::min<size_t>(kReadStep, size - have);
        bytes.resize(have + step);
        apache::thrift::transport::nonblockingReadAll(*transport, reinterpret_cast<uint8_t*>(&bytes[have]),
                                                      static_cast<uint32_t>(step));
    }
    count += size;
    return bytes;
}

bool DebugPacket::findBegin(uint64_t& count) {
    // A window over the stream moved byte by byte, so that a marker after any number of stray
    // bytes is found.
    std::string window;
    while (reading) {
        try {
            window += take(static_cast<uint32_t>(4 - window.size()), count);
        } catch (const TTransportException& error) {
            qDebug() << error.what();
            // The channel's read time-out ends the read too, so that a silent printer cannot keep
            // the reader, and whoever waits for it to end, for ever.
            throw;
        }
        if (window == std::string(kBegin, 4)) {
            return true;
        }
        window.erase(0, 1);
    }
    return false;
}

bool DebugPacket::read() {
    uint64_t count = 0;
    return read(count);
}

bool DebugPacket::read(uint64_t& count) {
    command_ = 0;
    param_ = 0;
    payload_.clear();
    reading = true;
    qDebug() << "enter";
    bool result = false;
    if (findBegin(count) && reading) {
        const std::string header = take(10, count);
        const uint32_t length = bigEndian(header.substr(6, 4));
        if (length > kLargestPayload) {
            // No reply is that large: the header is noise, and the next packet may follow it.
            qDebug() << "packet length" << length << "refused";
            backlog->insert(0, header);
            count -= header.size();
        } else {
            const std::string body = take(length + 6, count);
            if (body.compare(length + 2, 4, kEnd, 4) == 0) {
                command_ = static_cast<uint16_t>(bigEndian(header.substr(0, 2)));
                param_ = bigEndian(header.substr(2, 4));
                payload_ = body.substr(0, length);
                qDebug() << "read one data success";
                result = true;
            } else {
                // A packet cut short swallowed the start of the next: search those bytes again.
                backlog->insert(0, header + body);
                count -= header.size() + body.size();
            }
        }
        reading = false;
    }
    qDebug() << "exit";
    return result;
}
