#include "TNonblockingSecurityTransport.h"

#include "NonblockingReadAll.h"


namespace apache {
namespace thrift {
namespace transport {

bool TNonblockingSecurityTransport::readHeader(uint8_t* header) {
    const std::shared_ptr<TTransport> inner = getUnderlyingTransport();
    const auto start = std::chrono::steady_clock::now();
    uint32_t got = 0;
    while (got == 0) {
        got = inner->read(header, kFrameHeaderSize);
        if (got == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > headerTimeout_) {
                throw TTransportException(TTransportException::TIMED_OUT, "readFrame timeout.");
            }
            // Sleeps until the reply starts to arrive, not a fixed step: every frame of a job waits here.
            waitReadable(*inner, std::chrono::ceil<std::chrono::milliseconds>(headerTimeout_ - waited));
        }
    }
    // Once a frame has begun, the inner transport's own time limits cover the rest of it.
    if (got < kFrameHeaderSize &&
        readAllInner(header + got, kFrameHeaderSize - got) != kFrameHeaderSize - got) {
        throw TTransportException(TTransportException::END_OF_FILE,
                                  "No more data to read after partial frame header.");
    }
    return true;
}

uint32_t TNonblockingSecurityTransport::readAllInner(uint8_t* buf, uint32_t len) {
    // A frame reaches a USB link in pieces; with a buffered transport between, its readAll would
    // take the socket's "nothing yet" between two pieces for the end of input.
    return nonblockingReadAll(*getUnderlyingTransport(), buf, len);
}

bool TNonblockingSecurityTransport::readFrame() {
    clearReadWindow();
    uint8_t header[kFrameHeaderSize];
    readHeader(header);
    const uint32_t frameSize = frameSizeOf(header);
    if (encrypt_) {
        checkCipherSize(frameSize);
    }
    const uint8_t* frame = readFrameBody(frameSize);
    if (!encrypt_) {
        printAscii(frame, frame + frameSize);
        servePlain(frameSize);
        return true;
    }
    printHex(frame, frame + frameSize);
    serveDecrypted(frameSize);
    printHex(rBase_, rBound_);
    return true;
}

void TNonblockingSecurityTransport::writeFrame(uint32_t plainLen) {
    if (encrypt_) {
        TSecurityTransport::writeFrame(plainLen);
    } else {
        writePlainFrame(plainLen);
    }
}

} // namespace transport
} // namespace thrift
} // namespace apache
