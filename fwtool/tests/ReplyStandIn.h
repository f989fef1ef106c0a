/*
 * Bytes the tool writes collect in one buffer until a four-byte length and its payload are
 * complete. Each whole frame is then decrypted, read as a Thrift message, answered from the queue
 * of replies, and the answer is encrypted and framed the same way into a second buffer that reads
 * drain. All this happens inside the write, so a reply is waiting before the write returns. One
 * mutex guards both buffers and the queue. The bus class hands out its one device, on which a test
 * sets the replies before the calls they answer.
 */
#pragma once

// A USB printer for the firmware tool whose factory replies are given beforehand: the tool's calls
// go the whole way, over its USB link and SM4 frames, and each whole request frame is answered at
// once, on the caller's thread, with the next reply.
#include "SharedSettings.h"
#include "Sm4Cipher.h"
#include "StandInUsbAccess.h"
#include "UsbDevice.h"
#include "Utils.h"

#include "FactoryServer.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <QByteArray>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// One answer of the printer: its result code and outputParam (also sent as its outputParamData).
struct FactoryReply {
    int resultCode = 0;
    std::string outputParam;
};

// The private frame functions run with lock_ already held by write. QMutex is not recursive by
// default, so taking it again in them would deadlock.
class ReplyDevice : public apache::thrift::transport::UsbDevice {
public:
    ReplyDevice() : UsbDevice(true, 8192, 8192), cipher_(builtInKey()) {}

    // The answers to the next calls, in order; calls after them are refused (result code 1).
    void setReplies(const std::vector<FactoryReply>& replies) {
        // Replaces the queue rather than adding to it: answers left from an earlier call are
        // dropped.
        QMutexLocker hold(&lock_);
        replies_ = replies;
    }

    int open() override {
        open_ = true;
        return 0;
    }
    int close() override {
        open_ = false;
        return 0;
    }
    bool isOpen() const override { return open_; }
    int flush() override { return open_ ? 0 : -1; }

    // Does not wait: with nothing in the outbox it returns 0, and it returns -1 when closed or
    // asked for more than maxRead. A caller may take a frame in pieces, such as 4 bytes of length
    // and then the payload.
    int64_t read(uint8_t* buf, uint32_t len) override {
        QMutexLocker hold(&lock_);
        if (!open_ || len > maxRead) {
            return -1;
        }
        const size_t moved = std::min<size_t>(len, outbox_.size());
        std::copy(outbox_.begin(), outbox_.begin() + moved, buf);
        outbox_.erase(0, moved);
        return static_cast<int64_t>(moved);
    }

    int64_t write(const uint8_t* buf, uint32_t len) override {
        QMutexLocker hold(&lock_);
        if (!open_ || len > maxWrite) {
            return -1;
        }
        // A frame may arrive over several writes, and one write may end a frame and begin the
        // next, so the bytes are joined before frames are looked for.
        inbox_.append(reinterpret_cast<const char*>(buf), len);
        answerWholeFrames();
        return len;
    }

    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

private:
    // The key bytes are static because the caller gets a bare pointer into them, which must stay
    // valid after the return. A key text that does not decode to kKeySize bytes ends the process.
    static const unsigned char* builtInKey() {
        static const QByteArray key = hexStringToBytes(SharedSettings::instance().builtInKeyText());
        if (key.size() != Sm4Cipher::kKeySize) {
            std::abort();
        }
        return reinterpret_cast<const unsigned char*>(key.constData());
    }

    void answerWholeFrames() {
        while (inbox_.size() >= 4) {
            const auto* header = reinterpret_cast<const unsigned char*>(inbox_.data());
            // The length is big-endian and counts the payload alone: 00 00 01 10 means 272 bytes,
            // so the whole frame takes 276.
            const size_t length = (size_t(header[0]) << 24) | (size_t(header[1]) << 16) |
                                  (size_t(header[2]) << 8) | size_t(header[3]);
            if (inbox_.size() < 4 + length) {
                return;
            }
            std::string plain(length, '\0');
            int64_t plainLength = 0;
            if (!cipher_.decrypt(header + 4, static_cast<int64_t>(length),
                                 reinterpret_cast<unsigned char*>(&plain[0]), &plainLength)) {
                std::abort();
            }
            // header points into inbox_, so the frame may be erased only after decrypt has read
            // it.
            inbox_.erase(0, 4 + length);
            plain.resize(static_cast<size_t>(plainLength));
            answer(plain);
        }
    }

    // Only the message envelope is read, for the sequence number that the reply repeats; the
    // arguments are left unread. The memory buffer refers to the request's bytes without copying
    // them, so the string must outlive the reader.
    void answer(std::string& request) {
        auto in = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
            reinterpret_cast<uint8_t*>(&request[0]), static_cast<uint32_t>(request.size()));
        apache::thrift::protocol::TBinaryProtocol reader(in);
        std::string name;
        apache::thrift::protocol::TMessageType type;
        int32_t seqid = 0;
        reader.readMessageBegin(name, type, seqid);

        FactoryReply reply{1, std::string()};
        if (!replies_.empty()) {
            reply = replies_.front();
            replies_.erase(replies_.begin());
        }
        qv::rpc::model::FactoryFunctionResponse response;
        response.__set_resultCode(static_cast<qv::rpc::model::ResultCode::type>(reply.resultCode));
        response.__set_outputParam(reply.outputParam);
        response.__set_outputParamData(reply.outputParam);
        qv::rpc::model::ResponseContext context;
        context.__set_factoryFunctionResponse(response);
        qv::rpc::gen::FactoryServer_factoryFunction_result result;
        result.success = context;
        // Assigning success does not mark it as set, and Thrift's generated write leaves out a
        // result that is not marked.
        result.__isset.success = true;

        auto out = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol writer(out);
        writer.writeMessageBegin("factoryFunction", apache::thrift::protocol::T_REPLY, seqid);
        result.write(&writer);
        writer.writeMessageEnd();
        const std::string plain = out->getBufferAsString();
        // Encryption may lengthen the message by up to one block, so the buffer has that much
        // room, and sealedLength tells how much of it was filled.
        std::vector<unsigned char> sealed(plain.size() + Sm4Cipher::kBlockSize);
        int64_t sealedLength = 0;
        cipher_.encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int64_t>(plain.size()), sealed.data(), &sealedLength);
        // The same big-endian length as in requests, counting the encrypted bytes: 112 goes out as
        // 00 00 00 70.
        for (const int shift : {24, 16, 8, 0}) {
            outbox_.push_back(static_cast<char>((sealedLength >> shift) & 0xff));
        }
        outbox_.append(reinterpret_cast<const char*>(sealed.data()), static_cast<size_t>(sealedLength));
    }

    const Sm4Cipher cipher_;
    QMutex lock_;
    // Atomic because open, close, isOpen and flush use it without taking lock_.
    std::atomic<bool> open_{false};
    std::string inbox_;
    std::string outbox_;
    std::vector<FactoryReply> replies_;
};

// The USB bus with one printer of the maker whose link is the device above.
class ReplyStandIn : public StandInUsbAccess {
public:
    ReplyStandIn() : StandInUsbAccess("127.0.0.1", 0) {}
    // Each makeDevice call returns this same object, so queued replies and unread bytes outlast a
    // new connection.
    std::shared_ptr<ReplyDevice> device = std::make_shared<ReplyDevice>();

protected:
    std::shared_ptr<apache::thrift::transport::UsbDevice> makeDevice(bool) override { return device; }
};
