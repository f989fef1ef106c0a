/*
 * Turns model structures into bytes, hex or printed text and back, and runs a check over every
 * model type. Serializing and deserializing go through Thrift's binary protocol on a memory
 * buffer, so no connection is needed. The types are kept in compile-time lists; forEachStructure
 * walks these and passes the callable an empty tag for each type, from which it recovers the type
 * and creates its own values. A structure left out of the lists is not visited, so a new one has
 * to be added there by hand.
 */
#ifndef QV_RPC_TESTS_MODELTESTSUPPORT_H
#define QV_RPC_TESTS_MODELTESTSUPPORT_H

#include <cctype>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <thrift/TBase.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "Model_types.h"

namespace qv {
namespace rpc {
namespace test {

// "08 00 01": every pair of hex digits is one byte; anything else separates.
inline std::string bytesFromHex(const std::string& text) {
    std::string bytes;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting.
    // Separators do not reset it, so "0 8" gives the same byte as "08".
    int high = -1;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        // For "1b" the digits are 1 and 'b' - 'a' + 10 = 11, and 1 << 4 | 11 gives 27, which is
        // 0x1B.
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | nibble));
            high = -1;
        }
    }
    // A digit still waiting has no partner: "08 0" throws instead of dropping its last digit.
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

// The reverse of bytesFromHex, in upper case with one space between bytes and none at the ends;
// empty input gives an empty text.
inline std::string hexFromBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Taken as unsigned so that bytes from 0x80 up stay positive and the shift gives an index from
    // 0 to 15.
    for (unsigned char c : bytes) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

inline std::shared_ptr<apache::thrift::transport::TMemoryBuffer> bufferHolding(const std::string& bytes) {
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    // The buffer takes its own copy of the bytes, so the string may go away before the buffer is
    // read.
    buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

// Thrift's plain binary protocol, as the printer's peer in these tests.
inline std::string serialize(const apache::thrift::TBase& value) {
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    value.write(&protocol);
    return buffer->getBufferAsString();
}

// Bytes that end too early make the read throw. Reading stops at the end of the structure and does
// not look at what follows it, so a test that cares about the length has to compare the bytes as
// well.
inline void deserializeInto(apache::thrift::TBase& value, const std::string& bytes) {
    apache::thrift::protocol::TBinaryProtocol protocol(bufferHolding(bytes));
    value.read(&protocol);
}

// Starts from a default structure, so nothing from an earlier read can show through.
template <typename T> T deserialize(const std::string& bytes) {
    T value;
    deserializeInto(value, bytes);
    return value;
}

template <typename T> std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The structure's own name, as its text output begins with it.
template <typename T> std::string structureName() {
    // LoginArgs prints as "LoginArgs(account=...", so the text before the first bracket is the
    // name. Since only a default value is printed, T has to be default constructible.
    const std::string text = printed(T());
    return text.substr(0, text.find('('));
}

// Carries a type as an empty value, so a generic lambda can take it as an argument and get the
// type back with decltype(tag)::type without a T being built.
template <typename T> struct TypeTag { using type = T; };

// Has no members; it exists so that the pack of types can be deduced from an argument. The fold in
// forEachType then calls f from left to right, in list order.
template <typename... T> struct TypeList {};

template <typename... T, typename F> void forEachType(TypeList<T...>, F&& f) {
    (f(TypeTag<T>{}), ...);
}

namespace m = ::qv::rpc::model;

using ArgsTypes = TypeList<
    m::LoginArgs, m::LogoutArgs, m::ChangePasswordArgs, m::GetWhiteListArgs, m::SetWhiteListArgs,
    m::GetSecuritySettingsArgs, m::SetSecuritySettingsArgs, m::GetVersionArgs, m::RequestPrintArgs,
    m::SubmitJobDataArgs, m::FinishJobDataArgs, m::CancelPrintArgs, m::QueryLogArgs, m::ExportLogArgs,
    m::DeleteLogArgs, m::GetNetworkConfigArgs, m::SetNetworkConfigArgs, m::SyncTimeArgs, m::GetTimeArgs,
    m::UpgradeArgs, m::GetJobStatusArgs, m::GetPrintSettingsArgs, m::GetPrinterStatusArgs, m::GetBufferArgs,
    m::GetDeviceIdArgs, m::GetJobListArgs, m::ContinuePrintArgs, m::GetDeviceInfoArgs, m::GetMeasureValueArgs,
    m::ConfirmUpgradeArgs, m::GetOptionArgs, m::SetOptionArgs, m::ImportTableDataArgs, m::ExportTableDataArgs,
    m::TestConnectArgs, m::ScanFunctionArgs, m::FactoryFunctionArgs, m::GetJobCountArgs, m::ConnectServerArgs,
    m::DisconnectServerArgs, m::GetDevicesArgs, m::GetLoggerConfigArgs, m::SetLoggerConfigArgs,
    m::PrintSettingPageArgs, m::GetDeviceSettingsArgs, m::SetDeviceSettingsArgs>;

using ResponseTypes = TypeList<
    m::LoginResponse, m::LogoutResponse, m::ChangePasswordResponse, m::GetWhiteListResponse,
    m::SetWhiteListResponse, m::GetSecuritySettingsResponse, m::SetSecuritySettingsResponse,
    m::GetVersionResponse, m::RequestPrintResponse, m::SubmitJobDataResponse, m::FinishJobDataResponse,
    m::CancelPrintResponse, m::QueryLogResponse, m::ExportLogResponse, m::DeleteLogResponse,
    m::GetNetworkConfigResponse, m::SetNetworkConfigResponse, m::SyncTimeResponse, m::GetTimeResponse,
    m::UpgradeResponse, m::GetJobStatusResponse, m::GetPrintSettingsResponse, m::GetPrinterStatusResponse,
    m::GetBufferResponse, m::GetDeviceIdResponse, m::GetJobListResponse, m::ContinuePrintResponse,
    m::GetDeviceInfoResponse, m::GetMeasureValueResponse, m::ConfirmUpgradeResponse, m::GetOptionResponse,
    m::SetOptionResponse, m::ImportTableDataResponse, m::ExportTableDataResponse, m::TestConnectResponse,
    m::ScanFunctionResponse, m::FactoryFunctionResponse, m::GetJobCountResponse, m::ConnectServerResponse,
    m::DisconnectServerResponse, m::GetDevicesResponse, m::GetLoggerConfigResponse,
    m::SetLoggerConfigResponse, m::PrintSettingPageResponse, m::GetDeviceSettingsResponse,
    m::SetDeviceSettingsResponse>;

using EnvelopeTypes = TypeList<m::RequestContext, m::ResponseContext>;

// Every structure of the model, envelopes included.
template <typename F> void forEachStructure(F&& f) {
    // f is passed as an lvalue and not forwarded, because it is used three times; moving it into
    // the first walk could leave the later ones with an emptied callable. State such as a counter
    // carries on across the lists.
    forEachType(ArgsTypes{}, f);
    forEachType(ResponseTypes{}, f);
    forEachType(EnvelopeTypes{}, f);
}

} // namespace test
} // namespace rpc
} // namespace qv

#endif
