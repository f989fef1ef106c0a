// Arbitrary bytes as a printer's answer, read with the binary protocol and the limits every program
// uses: either a bare response envelope, or whole reply messages as the system's client receives
// them (sequence ids, exception replies, replies without a result). Only Thrift's exceptions may
// come out, and an envelope that was read must write and read back unchanged.
#include "ProtocolLimits.h"
#include "ResponseFields.h"
#include "SystemService.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

using apache::thrift::TException;
using apache::thrift::transport::TMemoryBuffer;
using qv::rpc::ProtocolLimits;
using qv::rpc::ResponseFields;
using qv::rpc::model::ResponseContext;

std::shared_ptr<TMemoryBuffer> bufferOver(const uint8_t* data, size_t size) {
    return std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size),
                                           TMemoryBuffer::OBSERVE, ProtocolLimits::configuration());
}

void readEnvelope(const uint8_t* data, size_t size) {
    ResponseContext envelope;
    try {
        auto protocol = ProtocolLimits::binaryProtocol(bufferOver(data, size));
        envelope.read(protocol.get());
    } catch (const TException&) {
        return;
    }

    std::ostringstream text;
    text << envelope;

    auto written = std::make_shared<TMemoryBuffer>(ProtocolLimits::configuration());
    envelope.write(ProtocolLimits::binaryProtocol(written).get());
    ResponseContext again;
    again.read(ProtocolLimits::binaryProtocol(written).get());
    if (!(again == envelope)) {
        std::abort();
    }
}

// The filter's calls on the system service: the version check and the firewall table.
void receiveReply(const uint8_t* data, size_t size, bool versionCall) {
    auto input = ProtocolLimits::binaryProtocol(bufferOver(data, size));
    auto output = ProtocolLimits::binaryProtocol(std::make_shared<TMemoryBuffer>());
    qv::rpc::SystemServerClient client(input, output);
    qv::rpc::model::RequestContext request;
    ResponseContext reply;
    try {
        if (versionCall) {
            client.send_getVersion(request);
            client.recv_getVersion(reply);
            qv::rpc::model::GetVersionResponse response;
            ResponseFields::take(reply, response);
        } else {
            client.send_exportTableData(request);
            client.recv_exportTableData(reply);
            qv::rpc::model::ExportTableDataResponse response;
            ResponseFields::take(reply, response);
        }
    } catch (const TException&) {
    }
}

} // namespace

// The first byte chooses the reader; the rest is what the printer sent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        readEnvelope(data, size);
    } else {
        receiveReply(data, size, mode == 1);
    }
    return 0;
}
