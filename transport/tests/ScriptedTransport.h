#ifndef VARNOCK_TESTS_SCRIPTEDTRANSPORT_H
#define VARNOCK_TESTS_SCRIPTEDTRANSPORT_H

#include <thrift/transport/TVirtualTransport.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

// An inner transport that hands out its input in the pieces it was given: one piece per read
// (a longer read still gets only the piece). An empty piece is a read that finds nothing yet,
// as a non-blocking channel answers; once the pieces run out every read returns 0.
// Everything written is kept, and flushes and closes are counted.
class ScriptedTransport : public apache::thrift::transport::TVirtualTransport<ScriptedTransport> {
public:
    explicit ScriptedTransport(std::deque<std::string> pieces = {}) : pieces_(std::move(pieces)) {}

    void add(std::string piece) { pieces_.push_back(std::move(piece)); }

    bool isOpen() const override { return open_; }
    void open() override { open_ = true; }
    void close() override {
        open_ = false;
        ++closes;
    }
    void flush() override {
        ++flushes;
        if (failFlushes) {
            throw apache::thrift::transport::TTransportException(
                apache::thrift::transport::TTransportException::INTERRUPTED, "flush failed");
        }
        writtenAtFlush = written;
    }

    uint32_t read(uint8_t* buf, uint32_t len) {
        ++reads;
        if (pieces_.empty()) {
            return 0;
        }
        std::string& piece = pieces_.front();
        const auto n = static_cast<uint32_t>(std::min<size_t>(len, piece.size()));
        std::memcpy(buf, piece.data(), n);
        piece.erase(0, n);
        if (piece.empty()) {
            pieces_.pop_front();
        }
        return n;
    }

    // Like a non-blocking channel that gives up: a short count instead of an exception.
    uint32_t readAll(uint8_t* buf, uint32_t len) {
        uint32_t have = 0;
        while (have < len && !pieces_.empty()) {
            have += read(buf + have, len - have);
        }
        return have;
    }

    void write(const uint8_t* buf, uint32_t len) {
        if (failWrites) {
            throw apache::thrift::transport::TTransportException(
                apache::thrift::transport::TTransportException::NOT_OPEN, "write failed");
        }
        written.append(reinterpret_cast<const char*>(buf), len);
    }

    std::string written;
    std::string writtenAtFlush;
    int reads = 0;
    int flushes = 0;
    int closes = 0;
    bool failWrites = false;
    bool failFlushes = false;

private:
    std::deque<std::string> pieces_;
    bool open_ = true;
};

#endif
