/*
 * Wraps the printer's system calls in methods that take and return Qt types. A method fills an
 * argument record, hands it to run with the matching client method, and returns run's code: 0 for
 * success, -1 when the call itself failed, otherwise the printer's result code. Output parameters
 * are written after a 0 and keep the caller's values otherwise. Text crosses the link as UTF-8,
 * and the link is the state these calls share.
 */
#include "SystemCall.h"

#include "DeviceLink.h"

#include "SystemClient.h"
#include "Utils.h"

#include <QDateTime>
#include <QDebug>

using namespace qv::rpc::model;

namespace {

// HH is the hour from 00 to 23, so seven minutes past one in the afternoon is sent as 13:07. MM is
// the month and mm the minute.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The size is passed along, so the text is not cut at a zero byte inside it.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

// Works for any client method that takes Args and fills a Response with a resultCode. That code is
// read after rc 0 only, when the response has been filled. With rc 0 and resultCode 5 the caller
// gets 5; with rc -2 it gets -1, the same as for a failed link, but the connectors stay.
template <class Args, class Response, class Method>
int SystemCall::run(Method method, const Args& args, Response& response) {
    // The client lives for one call and asks the link for its connector anew, so a reset after the
    // previous call takes effect here.
    SystemClient client(link_->connector());
    const int rc = (client.*method)(args, response);
    if (rc != 0) {
        // A busy link (-2) is left as it is; one that failed starts anew on the next call.
        if (rc == -1) {
            link_->resetConnectors();
        }
        return -1;
    }
    return static_cast<int>(response.resultCode);
}

// Asks for three module versions in one call. A module absent from the answer leaves its field in
// out as the caller had it, so a 0 does not mean that all three were filled.
int SystemCall::getVersion(ServerVersions& out) {
    GetVersionArgs args;
    args.__set_type({ModuleType::API, ModuleType::SERVER, ModuleType::FIRMWARE});
    GetVersionResponse response;
    const int result = run(&SystemClient::getVersion, args, response);
    if (result != 0) {
        return result;
    }
    const auto& versions = response.version;
    // Looked up with count first, because at throws for a key that is not in the map.
    if (versions.count(ModuleType::SERVER)) {
        out.server = fromUtf8(versions.at(ModuleType::SERVER));
    }
    if (versions.count(ModuleType::FIRMWARE)) {
        out.firmware = fromUtf8(versions.at(ModuleType::FIRMWARE));
    }
    if (versions.count(ModuleType::API)) {
        out.api = fromUtf8(versions.at(ModuleType::API));
    }
    qDebug() << "SERVER version:" << out.server;
    return 0;
}

// Sends one block of an upgrade. jobId goes both ways: the caller's value is sent, and after a
// success it is replaced by the id in the answer, ready to be passed with the next block. A failed
// block leaves it unchanged. moduleType is cast without a check, so it has to be a ModuleType
// value.
int SystemCall::upgrade(const QString& token, const QByteArray& block, bool hasNextBlock, int index,
                        QString& jobId, int length, int moduleType) {
    UpgradeArgs args;
    args.__set_token(utf8(token));
    args.__set_jobID(utf8(jobId));
    args.__set_type(static_cast<ModuleType::type>(moduleType));
    args.__set_index(index);
    // Sends the first length bytes: 4 of a 10-byte block when length is 4, the whole block when
    // length is 10 or more, none when it is negative.
    args.__set_blockData(block.left(qMax(0, length)).toStdString());
    args.__set_hasNextBlock(hasNextBlock);
    UpgradeResponse response;
    const int result = run(&SystemClient::upgrade, args, response);
    if (result == 0) {
        jobId = fromUtf8(response.jodID);
    }
    return result;
}

int SystemCall::getTime(const QString& token, QString& time) {
    GetTimeArgs args;
    args.__set_token(utf8(token));
    GetTimeResponse response;
    const int result = run(&SystemClient::getTime, args, response);
    if (result == 0) {
        // The printer's answer is taken as UTC, matching what syncTime sends, and is turned into
        // local time for the caller.
        time = utcTextToLocalText(fromUtf8(response.time));
    }
    return result;
}

// Both values are written together or not at all, so a failed call cannot leave a new base value
// beside an old measured one.
int SystemCall::getMeasureValue(const QString& token, int objectType, QString& baseValue,
                                QString& measureValue) {
    GetMeasureValueArgs args;
    args.__set_token(utf8(token));
    args.__set_objectType(objectType);
    GetMeasureValueResponse response;
    const int result = run(&SystemClient::getMeasureValue, args, response);
    if (result == 0) {
        baseValue = fromUtf8(response.baseValue);
        measureValue = fromUtf8(response.measureValue);
    }
    return result;
}

// The module type is fixed to SERVER here, whereas upgrade takes it from its caller. confirm is
// passed on as it is.
int SystemCall::confirmUpgrade(const QString& token, int confirm) {
    ConfirmUpgradeArgs args;
    args.__set_token(utf8(token));
    args.__set_confirm(confirm);
    args.__set_type(ModuleType::SERVER);
    ConfirmUpgradeResponse response;
    return run(&SystemClient::confirmUpgrade, args, response);
}

int SystemCall::setNetworkConfig(const QString& token, const QString& settings) {
    SetNetworkConfigArgs args;
    args.__set_token(utf8(token));
    args.__set_settings(utf8(settings));
    SetNetworkConfigResponse response;
    return run(&SystemClient::setNetworkConfig, args, response);
}

int SystemCall::getNetworkConfig(const QString& token, QString& settings) {
    GetNetworkConfigArgs args;
    args.__set_token(utf8(token));
    GetNetworkConfigResponse response;
    const int result = run(&SystemClient::getNetworkConfig, args, response);
    if (result == 0) {
        settings = fromUtf8(response.settings);
    }
    return result;
}

// Sets the printer from this computer's clock, read in UTC, so the local time zone does not enter
// the value.
int SystemCall::syncTime(const QString& token) {
    SyncTimeArgs args;
    args.__set_token(utf8(token));
    args.__set_time(utf8(QDateTime::currentDateTimeUtc().toString(kTimeFormat)));
    SyncTimeResponse response;
    return run(&SystemClient::syncTime, args, response);
}

int SystemCall::setOption(const QString& token, const QString& optionList) {
    SetOptionArgs args;
    args.__set_token(utf8(token));
    args.__set_optionList(utf8(optionList));
    SetOptionResponse response;
    return run(&SystemClient::setOption, args, response);
}

// reqList and the returned optionList pass through as plain text; nothing here parses or checks
// their form.
int SystemCall::getOption(const QString& token, const QString& reqList, QString& optionList) {
    GetOptionArgs args;
    args.__set_token(utf8(token));
    args.__set_reqList(utf8(reqList));
    GetOptionResponse response;
    const int result = run(&SystemClient::getOption, args, response);
    if (result == 0) {
        optionList = fromUtf8(response.optionList);
    }
    return result;
}

int SystemCall::importTableData(const QString& token, const QString& tableData) {
    ImportTableDataArgs args;
    args.__set_token(utf8(token));
    args.__set_tableData(utf8(tableData));
    ImportTableDataResponse response;
    return run(&SystemClient::importTableData, args, response);
}

int SystemCall::exportTableData(const QString& token, const QString& dataType, QString& tableData) {
    ExportTableDataArgs args;
    args.__set_token(utf8(token));
    args.__set_dataType(utf8(dataType));
    ExportTableDataResponse response;
    const int result = run(&SystemClient::exportTableData, args, response);
    if (result == 0) {
        tableData = fromUtf8(response.tableData);
    }
    return result;
}

int SystemCall::testConnect(const QString& token, const QString& connectInfo) {
    TestConnectArgs args;
    args.__set_token(utf8(token));
    args.__set_connectInfo(utf8(connectInfo));
    TestConnectResponse response;
    return run(&SystemClient::testConnect, args, response);
}

QString utcTextToLocalText(const QString& text) {
    return utcToLocalTime(text);
}
