#ifndef PRINTERSIM_LARGEREPLY_H
#define PRINTERSIM_LARGEREPLY_H

#include "SimulatorSettings.h"

#include <thrift/transport/TVirtualTransport.h>

#include <cstdint>
#include <memory>
#include <string>

class Sm4Cipher;

// Replies whose text field is far larger than the simulator wants to hold: a handler puts
// placeholder(bytes) into the field, and the transport that sends the reply streams the frame with
// that many filler bytes in the placeholder's place, encrypted slice by slice. A client sees one
// ordinary frame; the simulator holds a slice of it at a time.
class LargeReply {
public:
    // The text that stands for `bytes` filler characters ('x', so no JSON).
    static std::string placeholder(int64_t bytes);

    // Sits where the security transport sat: a message without a placeholder goes to `framed`
    // unchanged; one with a placeholder is encrypted with `key` and written to `raw` itself.
    class Transport : public apache::thrift::transport::TVirtualTransport<Transport> {
    public:
        Transport(std::shared_ptr<apache::thrift::transport::TTransport> framed,
                  std::shared_ptr<apache::thrift::transport::TTransport> raw,
                  const SimulatorSettings::Key& key);
        ~Transport() override;

        bool isOpen() const override { return framed_->isOpen(); }
        void open() override { framed_->open(); }
        void close() override { framed_->close(); }
        void write(const uint8_t* buf, uint32_t len) {
            message_.append(reinterpret_cast<const char*>(buf), len);
        }
        uint32_t read(uint8_t*, uint32_t) { return 0; }
        void flush() override;

    private:
        // Sends message_ with its placeholder grown to its filler.
        void stream(size_t at, size_t placeholderSize, int64_t filler);

        std::shared_ptr<apache::thrift::transport::TTransport> framed_;
        std::shared_ptr<apache::thrift::transport::TTransport> raw_;
        std::unique_ptr<Sm4Cipher> cipher_;
        std::string message_;
    };
};

#endif
