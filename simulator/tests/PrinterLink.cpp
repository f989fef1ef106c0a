/*
 * Connects to the printer and makes its calls for the tests. A link stacks a socket, the security
 * transport holding one key, and the binary protocol; the clients built on it send through that
 * stack. The functions in calls wrap one request each: they fill the arguments, call the client
 * and return the printer's result code. Login comes first, because its token goes into most later
 * calls; printKey then yields the key for a second link, which may have its own socket or share
 * the first one's.
 */
#include "PrinterLink.h"

#include "CryptoText.h"
#include "Sm4Cipher.h"

#include <json/json.h>

#include <sstream>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TSocket;
using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

PrinterLink::Key PrinterLink::builtinKey() {
    CryptoText::Bytes bytes;
    CryptoText::fromHex(SimulatorSettings::kDefaultBuiltinKeyHex, 16, bytes);
    Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// The time-outs are set before open(), since the connect time-out must already be in place when
// the connection is made. The transport and protocol are only stacked on the socket here.
PrinterLink::PrinterLink(const std::string& address, int port, const Key& key, int receiveTimeoutMs)
    : socket_(std::make_shared<TSocket>(address, port)) {
    socket_->setConnTimeout(5000);
    socket_->setRecvTimeout(receiveTimeoutMs);
    transport_ = std::make_shared<TSecurityTransport>(socket_, key.data(), 16);
    protocol_ = std::make_shared<TBinaryProtocol>(transport_);
    socket_->open();
}

// Opens nothing: the socket is the other link's, already connected, with a second transport and
// protocol on top. socket_ must stay declared before transport_, because members are initialised
// in that order and the transport is built from it.
PrinterLink::PrinterLink(const PrinterLink& shared, const Key& key)
    : socket_(shared.socket_), transport_(std::make_shared<TSecurityTransport>(socket_, key.data(), 16)),
      protocol_(std::make_shared<TBinaryProtocol>(transport_)) {}

// Closes the socket itself, so links that share it lose their connection too.
void PrinterLink::close() {
    socket_->close();
}

namespace calls {

int32_t login(qv::rpc::UserServerClient& client, const std::string& account, const std::string& password,
              std::string& token) {
    qv::rpc::model::LoginArgs args;
    args.__set_account(account);
    args.__set_password(password);
    args.__set_domain("");
    RequestContext request;
    request.__set_loginArgs(args);
    ResponseContext response;
    client.login(response, request);
    // The caller's token changes only on success; after a refusal it still holds its earlier
    // value.
    if (response.loginResponse.resultCode == 0) {
        token = response.loginResponse.token;
    }
    return response.loginResponse.resultCode;
}

int32_t logout(qv::rpc::UserServerClient& client, const std::string& token) {
    qv::rpc::model::LogoutArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_logoutArgs(args);
    ResponseContext response;
    client.logout(response, request);
    return response.logoutResponse.resultCode;
}

// The caller's key is written only on the way to returning 0, so a failed call leaves it as it
// was.
int32_t printKey(qv::rpc::SecurityServerClient& client, const std::string& token, PrinterLink::Key& key) {
    qv::rpc::model::GetSecuritySettingsArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_getSecuritySettingsArgs(args);
    ResponseContext response;
    client.getSecuritySettings(response, request);
    if (response.getSecuritySettingsResponse.resultCode != 0) {
        return response.getSecuritySettingsResponse.resultCode;
    }
    Json::Value settings;
    std::istringstream text(response.getSecuritySettingsResponse.settings);
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, text, &settings, &errors)) {
        return -1;
    }
    for (const Json::Value& entry : settings["encryptions"]) {
        if (entry["name"].asString() != "printPrivateChannel") {
            continue;
        }
        CryptoText::Bytes wrapped;
        CryptoText::Bytes check;
        if (!CryptoText::base64Decode(entry["method"]["context"]["key"].asString(), wrapped) ||
            !CryptoText::base64Decode(entry["method"]["context"]["checkValue"].asString(), check) ||
            check.size() < 16) {
            return -1;
        }
        const PrinterLink::Key builtin = PrinterLink::builtinKey();
        // Sized for the ciphertext, which is longer than the key: 32 wrapped bytes give 16 bytes
        // of key, and length tells how much of the buffer counts.
        CryptoText::Bytes plain(wrapped.size());
        int64_t length = 0;
        if (!Sm4Cipher(builtin.data()).decrypt(wrapped.data(), wrapped.size(), plain.data(), &length) ||
            length != 16) {
            return -1;
        }
        // Eight zero bytes are padded to one cipher block, so the result fills the 16 bytes of
        // expected.
        const uint8_t zeros[8] = {};
        uint8_t expected[16];
        Sm4Cipher(plain.data()).encrypt(zeros, 8, expected, &length);
        // Reads 16 bytes of check, which the size test above guarantees; longer check values are
        // compared by their first 16 bytes.
        if (!std::equal(expected, expected + 16, check.begin())) {
            return -1;
        }
        std::copy(plain.begin(), plain.begin() + 16, key.begin());
        return 0;
    }
    // The settings were readable but had no printPrivateChannel entry.
    return -1;
}

int32_t requestPrint(qv::rpc::PrintServerClient& client, const std::string& token, std::string& jobId) {
    qv::rpc::model::RequestPrintArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_requestPrintArgs(args);
    ResponseContext response;
    client.requestPrint(response, request);
    if (response.requestPrintResponse.resultCode == 0) {
        jobId = response.requestPrintResponse.jobID;
    }
    return response.requestPrintResponse.resultCode;
}

int32_t submit(qv::rpc::PrintServerClient& client, const std::string& token, const std::string& jobId,
               int64_t index, const std::string& block) {
    qv::rpc::model::SubmitJobDataArgs args;
    args.__set_token(token);
    args.__set_jobID(jobId);
    args.__set_index(index);
    args.__set_blockData(block);
    RequestContext request;
    request.__set_submitJobDataArgs(args);
    ResponseContext response;
    client.submitJobData(response, request);
    return response.submitJobDataResponse.resultCode;
}

int32_t finish(qv::rpc::PrintServerClient& client, const std::string& token, const std::string& jobId,
               const std::string& ticket) {
    qv::rpc::model::FinishJobDataArgs args;
    args.__set_token(token);
    args.__set_jobID(jobId);
    args.__set_jobInfo(ticket);
    RequestContext request;
    request.__set_finishJobDataArgs(args);
    ResponseContext response;
    client.finishJobData(response, request);
    return response.finishJobDataResponse.resultCode;
}

std::string serverVersion(qv::rpc::SystemServerClient& client) {
    qv::rpc::model::GetVersionArgs args;
    args.__set_type({qv::rpc::model::ModuleType::API, qv::rpc::model::ModuleType::SERVER,
                     qv::rpc::model::ModuleType::FIRMWARE});
    RequestContext request;
    request.__set_getVersionArgs(args);
    ResponseContext response;
    client.getVersion(response, request);
    // Three module types are asked for but only SERVER is returned. at() throws when the answer
    // lacks it, so a missing version ends the test instead of passing as an empty string.
    return response.getVersionResponse.version.at(qv::rpc::model::ModuleType::SERVER);
}

int32_t exportTable(qv::rpc::SystemServerClient& client, const std::string& token,
                    const std::string& dataType, std::string& table) {
    qv::rpc::model::ExportTableDataArgs args;
    args.__set_token(token);
    args.__set_dataType(dataType);
    RequestContext request;
    request.__set_exportTableDataArgs(args);
    ResponseContext response;
    client.exportTableData(response, request);
    if (response.exportTableDataResponse.resultCode == 0) {
        table = response.exportTableDataResponse.tableData;
    }
    return response.exportTableDataResponse.resultCode;
}

} // namespace calls
