#ifndef PRINTERSIM_FRAMEREADER_H
#define PRINTERSIM_FRAMEREADER_H

#include "SimulatorSettings.h"

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransport.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Sm4Cipher;

// Takes a connection's security frames off the socket one whole frame at a time, and serves each
// through the system's security transport on its own. A message is so decoded from its frame
// alone: one that claims more bytes than its frame holds fails at the frame's end instead of
// waiting on the socket for bytes that belong to no message.
//
// A frame can also be decrypted while it arrives, slice by slice, so that a large print block costs
// the printer little more time than the sender takes to encrypt it: `next` then asks a key chooser,
// given the frame's first cipher block, which key to decrypt with.
class FrameReader {
public:
    // The key for the frame whose first cipher block is given; none leaves the frame encrypted.
    using KeyChooser = std::function<std::optional<SimulatorSettings::Key>(const uint8_t* firstBlock)>;

    explicit FrameReader(apache::thrift::transport::TSocket& socket);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame; false at a clean end of input before its first byte. A frame whose length
    // the security transport refuses is taken as its header alone, so that reading it fails with
    // the transport's own message.
    bool next(const KeyChooser& chooser = {});

    // The key the chooser gave for the current frame, if it gave one.
    const std::optional<SimulatorSettings::Key>& chosenKey() const { return chosenKey_; }

    // Throws the security transport's own exception when the frame's length was refused.
    void checkLength();

    const std::vector<uint8_t>& frame() const { return frame_; }
    // The frame's ciphertext (empty for a refused length).
    const uint8_t* body() const { return frame_.data() + 4; }
    int64_t bodySize() const { return static_cast<int64_t>(frame_.size()) - 4; }

    // The current frame, decrypted by a security transport keyed with `key` (or served from what
    // was decrypted on arrival, which fails the same way for a frame with broken padding).
    std::shared_ptr<apache::thrift::transport::TTransport> open(const SimulatorSettings::Key& key);

private:
    void readBody(uint32_t size, const KeyChooser& chooser);
    const Sm4Cipher& cipherFor(const SimulatorSettings::Key& key);

    apache::thrift::transport::TSocket& socket_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> plain_;
    std::optional<SimulatorSettings::Key> chosenKey_;
    int64_t plainSize_ = -1; // -1: the padding of the decrypted frame is broken
    // The last key's prepared cipher: a connection sends frame after frame in the same key.
    std::optional<SimulatorSettings::Key> cipherKey_;
    std::unique_ptr<Sm4Cipher> cipher_;
};

#endif
