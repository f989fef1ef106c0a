/*
 * Runs the system service calls: arguments go into a RequestContext, the client fills a
 * ResponseContext, and the typed response is taken out of it and copied on result code 0.
 * checkSystemVersion makes no call of its own but judges the SERVER version kept by getVersion, so
 * getVersion has to run first.
 */
#include "SystemUtil.h"

#include "RpcResult.h"
#include "VersionCheck.h"

#include <ResponseFields.h>

#include <vector>

using qv::rpc::ResponseFields;
using qv::rpc::model::ExportTableDataArgs;
using qv::rpc::model::ExportTableDataResponse;
using qv::rpc::model::GetVersionArgs;
using qv::rpc::model::GetVersionResponse;
using qv::rpc::model::ModuleType;
using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

int SystemUtil::getVersion() {
    GetVersionArgs args;
    args.__set_type(std::vector<ModuleType::type>{ModuleType::API, ModuleType::SERVER, ModuleType::FIRMWARE});
    RequestContext request;
    request.__set_getVersionArgs(args);
    ResponseContext reply;
    client->getVersion(reply, request);
    GetVersionResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    if (response.resultCode == 0) {
        // at() makes a missing module throw, where operator[] would insert an empty text and pass
        // it off as a version.
        apiVersion = response.version.at(ModuleType::API);
        serverVersion = response.version.at(ModuleType::SERVER);
        firmwareVersion = response.version.at(ModuleType::FIRMWARE);
    }
    return response.resultCode;
}

int SystemUtil::exportTableData(const std::string& token, const std::string& dataType,
                                std::string& tableData) {
    ExportTableDataArgs args;
    args.__set_token(token);
    args.__set_dataType(dataType);
    RequestContext request;
    request.__set_exportTableDataArgs(args);
    ResponseContext reply;
    client->exportTableData(reply, request);
    ExportTableDataResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    if (response.resultCode == 0) {
        tableData = response.tableData;
    }
    return response.resultCode;
}

int SystemUtil::checkSystemVersion() const {
    // The leading :: selects the free function; the bare name would find this method, which takes
    // no argument.
    return ::checkSystemVersion(serverVersion);
}
