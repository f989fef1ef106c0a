/*
 * Queries the printer's device service and turns its replies into status fields, texts and
 * numbers. The direct queries share one path: the token goes into a request, the client makes the
 * call, ResponseFields::take extracts the answer, and results are written only on CODE_SUCCESS.
 * Page count, model and serial number all go through getDeviceInfo, and static parsers that need
 * no client read the JSON. A default-constructed object holds no client, so it must be replaced by
 * one that does before the first query.
 */
#include "DeviceUtil.h"

#include "RpcResult.h"
#include "Utils.h"

#include <ResponseFields.h>

#include <json/json.h>

#include <cstring>

namespace {

using namespace qv::rpc::model;
using qv::rpc::ResponseFields;

// The reply's text up to its first NUL byte, as the printer's C side means it.
std::string upToNul(const std::string& text) {
    return std::string(text.c_str(), strnlen(text.c_str(), text.size()));
}

} // namespace

int DeviceUtil::getPrinterStatus(const std::string& token) {
    GetPrinterStatusArgs args;
    // The generated __set_ calls also mark a field as present; Thrift leaves an unmarked optional
    // field out of the message.
    args.__set_token(token);
    RequestContext request;
    request.__set_getPrinterStatusArgs(args);
    ResponseContext reply;
    client->getPrinterStatus(reply, request);
    GetPrinterStatusResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    // After any other result the three members keep what the last successful call left, so read
    // them only after a success.
    if (response.resultCode == ResultCode::CODE_SUCCESS) {
        printerStatus = response.printerStatus;
        printerErrorCode = response.printerErrorCode;
        customPrinterError = response.customPrinterError;
    }
    return response.resultCode;
}

std::string DeviceUtil::alertText(int printerErrorCode) {
    switch (printerErrorCode) {
    case 1:
        return "打印机纸盒即将缺纸(20001)";
    case 2:
        return "打印机纸盒缺纸(20002)";
    case 4:
        return "打印机墨粉即将耗尽(20003)";
    case 8:
        return "打印机墨粉耗尽(20004)";
    case 16:
        return "打印机盖板打开(20005)";
    case 32:
        return "打印机卡纸(20006)";
    case 64:
        return "打印机离线(20007)";
    case 128:
        return "请求服务(20008)";
    case 256:
        return "打印机进纸盒缺失(20009)";
    case 512:
        return "打印机出纸盒缺失(20010)";
    case 1024:
        return "打印机墨盒缺失(20011)";
    case 2048:
        return "打印机出纸盒将满(20012)";
    case 4096:
        return "打印机出纸盒已满(20013)";
    case 8192:
        return "打印机进纸盒已空(20014)";
    case 16384:
        return "打印机超期保养(20015)";
    // The cases match whole values, not bits: 3 (1 and 2 together) ends here, so a caller passes
    // the list's errors one by one.
    default:
        return "未知错误，请重新启动或呼叫维修";
    }
}

int DeviceUtil::getDeviceId(const std::string& token, std::string& deviceId) {
    GetDeviceIdArgs args;
    args.__set_token(token);
    RequestContext request;
    request.__set_getDeviceIdArgs(args);
    ResponseContext reply;
    client->getDeviceId(reply, request);
    GetDeviceIdResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    if (response.resultCode == ResultCode::CODE_SUCCESS) {
        // Taken whole, whereas getDeviceInfo cuts its text at the first NUL.
        deviceId = response.deviceId;
    }
    return response.resultCode;
}

int DeviceUtil::getDeviceInfo(const std::string& token, const std::vector<std::string>& keys,
                              std::string& deviceInfo) {
    GetDeviceInfoArgs args;
    args.__set_token(token);
    args.__set_reqList(toJsonArray(keys));
    RequestContext request;
    request.__set_getDeviceInfoArgs(args);
    ResponseContext reply;
    client->getDeviceInfo(reply, request);
    GetDeviceInfoResponse response;
    if (!ResponseFields::take(reply, response)) {
        return kMissingResponse;
    }
    if (response.resultCode == ResultCode::CODE_SUCCESS) {
        deviceInfo = upToNul(response.deviceInfo);
    }
    return response.resultCode;
}

int DeviceUtil::getPageCount(const std::string& token, int& pageCount) {
    std::string deviceInfo;
    const int result = getDeviceInfo(token, {"pageCount"}, deviceInfo);
    if (result == ResultCode::CODE_SUCCESS) {
        // A successful call can still give -1 here, so the caller has to check the count as well
        // as the result.
        pageCount = parsePageCount(deviceInfo);
    }
    return result;
}

int DeviceUtil::getModelAndRunningMode(const std::string& token, std::string& deviceInfo) {
    return getDeviceInfo(token, {"model", "runningMode"}, deviceInfo);
}

int DeviceUtil::getSerialNumber(const std::string& token, std::string& serialNumber) {
    std::string deviceInfo;
    const int result = getDeviceInfo(token, {"serialNumber"}, deviceInfo);
    if (result == ResultCode::CODE_SUCCESS) {
        serialNumber = parseSerialNumber(deviceInfo);
    }
    return result;
}

namespace {

// The device information text as a JSON object; null when it is none.
Json::Value deviceInfoObject(const std::string& deviceInfo) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    // newCharReader hands over ownership of the reader; the pointer frees it on every return.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(deviceInfo.data(), deviceInfo.data() + deviceInfo.size(), &root, &errors) ||
        !root.isObject()) {
        // A list or a number cannot be subscripted by a member name, but a null value can and
        // yields null, so parseSerialNumber needs no check of its own.
        return Json::Value();
    }
    return root;
}

} // namespace

std::string DeviceUtil::parseSerialNumber(const std::string& deviceInfo) {
    // Copied, not referenced: the object it comes from is a temporary that is gone after this
    // statement.
    const Json::Value serial = deviceInfoObject(deviceInfo)["serialNumber"];
    return serial.isString() ? serial.asString() : "";
}

int DeviceUtil::parsePageCount(const std::string& deviceInfo) {
    // A missing member would read as null, and null converts to 0; this search tells a reply
    // without the counter from a count of 0.
    if (deviceInfo.find("pageCount") == std::string::npos) {
        return -1;
    }
    const Json::Value root = deviceInfoObject(deviceInfo);
    if (!root.isObject()) {
        return -1;
    }
    const Json::Value& count = root["pageCount"];
    // Text, lists, objects and numbers beyond int cannot be a counter.
    if (!count.isConvertibleTo(Json::intValue)) {
        return -1;
    }
    // Conversion is lenient: 12.7 gives 12, true gives 1 and null gives 0.
    return count.asInt();
}
