/*
 * Carries out the printer's system service calls: versions, network, time, options, tables, scan
 * folder test and firmware blocks. Each call method fills an argument object, sends it through
 * facadeCall and returns -1 if that fails, otherwise the printer's own result code. Results reach
 * the caller through reference parameters, except the versions, which go into the process-wide
 * texts. SessionLink, also defined here, remembers the login a facade was made in, so that a
 * facade kept past its login can be told from a current one.
 */
#include "SystemFacade.h"

#include "FacadeCall.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "SystemClient.h"
#include "Utils.h"
#include "pages/ScanFolderConfig.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qv::rpc::model;

namespace {

// Carries no time zone, so both directions rely on the text being UTC.
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

std::string qv::utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The generation is taken once, when the link is made. A link made in generation 2 stops lasting
// when the logout makes it 3, and stays so when the next login makes it 4. Without a SetwrightApp
// there is no generation to take.
qv::SessionLink::SessionLink(QSharedPointer<LoginContext> context) : context_(std::move(context)) {
    if (const SetwrightApp* app = SetwrightApp::instance()) {
        generation_ = app->sessionGeneration();
    }
}

// For the calls of a login itself, which run while no generation lasts: the flag makes lasts()
// true whatever the counter says.
qv::SessionLink::SessionLink(QSharedPointer<LoginContext> context, Login)
    : context_(std::move(context)), login_(true) {}

bool qv::SessionLink::lasts() const {
    const SetwrightApp* app = SetwrightApp::instance();
    return login_ || app == nullptr || app->sessionLasts(generation_);
}

// Making a facade this way also writes the process-wide protocolVersion; the KeepProtocolVersion
// overload is for callers that must leave it alone.
SystemFacade::SystemFacade(QSharedPointer<LoginContext> context) : context_(std::move(context)) {
    protocolVersion = QString::fromLatin1(kProtocolVersion2);
}

SystemFacade::SystemFacade(QSharedPointer<LoginContext> context, KeepProtocolVersion)
    : context_(std::move(context)) {}

SystemFacade::~SystemFacade() = default;

// Static, so that the end of a login can reset the value without a facade or a printer call.
void SystemFacade::resetProtocolVersion() {
    protocolVersion = QString::fromLatin1(kProtocolVersion2);
}

int SystemFacade::getVersion() {
    GetVersionArgs args;
    args.__set_type({ModuleType::API, ModuleType::SERVER, ModuleType::FIRMWARE});
    GetVersionResponse response;
    if (qv::facadeCall(context_, &SystemClient::getVersion, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        // A module missing from the reply leaves its text as it was and yields false, so an old
        // text is not mistaken for a new answer in the API test below.
        const auto take = [&response](ModuleType::type module, QString& text) {
            const auto found = response.version.find(module);
            if (found != response.version.end()) {
                text = QString::fromStdString(found->second);
                return true;
            }
            return false;
        };
        take(ModuleType::SERVER, serverVersionText);
        take(ModuleType::FIRMWARE, firmwareVersionText);
        // Only an API text of exactly "2.0.0" is copied to protocolVersion; "2.0.1", say, lands in
        // apiVersionText and changes nothing else.
        if (take(ModuleType::API, apiVersionText) && apiVersionText == QLatin1String(kProtocolVersion2)) {
            protocolVersion = apiVersionText;
        }
    }
    return response.resultCode;
}

int SystemFacade::getNetworkConfig(const QString& token, std::string& settings) {
    GetNetworkConfigArgs args;
    args.__set_token(qv::utf8(token));
    GetNetworkConfigResponse response;
    if (qv::facadeCall(context_, &SystemClient::getNetworkConfig, args, response) != 0) {
        return -1;
    }
    // On a refusal the caller's settings keep their former content, so the code must be checked
    // before they are used.
    if (response.resultCode == 0) {
        qDebug().noquote() << "net config:" << QString::fromStdString(response.settings);
        settings = response.settings;
    }
    return response.resultCode;
}

int SystemFacade::setNetworkConfig(const QString& token, const QString& ip, const QString& mask,
                                   const QString& gateway) {
    SetNetworkConfigArgs args;
    args.__set_token(qv::utf8(token));
    // The three values travel as one JSON text, as they were given: nothing here checks that they
    // are addresses. QJsonObject sorts its keys, so the text reads gateway, ip, mask.
    args.__set_settings(compact(QJsonObject{{"ip", ip}, {"mask", mask}, {"gateway", gateway}}));
    SetNetworkConfigResponse response;
    if (qv::facadeCall(context_, &SystemClient::setNetworkConfig, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

int SystemFacade::syncTime(const QString& token) {
    SyncTimeArgs args;
    args.__set_token(qv::utf8(token));
    // Sends this computer's clock in UTC, not local time; getTime makes the opposite conversion
    // when it reads the printer's clock.
    args.__set_time(QDateTime::currentDateTimeUtc().toString(QLatin1String(kTimeFormat)).toStdString());
    SyncTimeResponse response;
    if (qv::facadeCall(context_, &SystemClient::syncTime, args, response) != 0) {
        return -1;
    }
    qDebug() << "synTime code :" << response.resultCode;
    return response.resultCode;
}

int SystemFacade::getTime(const QString& token, QString& time) {
    GetTimeArgs args;
    args.__set_token(qv::utf8(token));
    GetTimeResponse response;
    if (qv::facadeCall(context_, &SystemClient::getTime, args, response) != 0) {
        return -1;
    }
    qDebug() << "call Time code:" << response.resultCode;
    // The caller's time is written only on success, already converted to local time.
    if (response.resultCode == 0) {
        time = utcToLocalTime(QString::fromLatin1(response.time.c_str()));
    }
    return response.resultCode;
}

int SystemFacade::getOption(const QString& token, const QStringList& names, std::string& optionList) {
    GetOptionArgs args;
    args.__set_token(qv::utf8(token));
    // The names become a compact JSON array, for example ["a","b"]; an empty list is sent as [].
    args.__set_reqList(
        QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact).toStdString());
    GetOptionResponse response;
    if (qv::facadeCall(context_, &SystemClient::getOption, args, response) != 0) {
        return -1;
    }
    // Unlike getNetworkConfig, this overwrites the caller's text whatever the result code, so
    // after a refusal it holds whatever came with the reply.
    optionList = response.optionList;
    return response.resultCode;
}

int SystemFacade::setOption(const QString& token,
                            const std::vector<std::pair<QString, QJsonValue>>& options) {
    QJsonObject object;
    // A name given twice is sent once, with its last value, because insert replaces the earlier
    // one. An empty list sends {}.
    for (const auto& option : options) {
        object.insert(option.first, option.second);
    }
    SetOptionArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_optionList(compact(object));
    SetOptionResponse response;
    if (qv::facadeCall(context_, &SystemClient::setOption, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

int SystemFacade::importTableData(const QString& token, const std::string& tableData) {
    ImportTableDataArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_tableData(tableData);
    ImportTableDataResponse response;
    if (qv::facadeCall(context_, &SystemClient::importTableData, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

int SystemFacade::exportTableData(const QString& token, const std::string& dataType, std::string& tableData) {
    ExportTableDataArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_dataType(dataType);
    ExportTableDataResponse response;
    if (qv::facadeCall(context_, &SystemClient::exportTableData, args, response) != 0) {
        return -1;
    }
    // Copied for a refusal too; only a call without an answer leaves the caller's table data
    // untouched.
    tableData = response.tableData;
    return response.resultCode;
}

int SystemFacade::testConnect(const QString& token, const ScanFolderConfig& folder) {
    QJsonObject info = folder.toConnectionTest();
    // Serialised before the mask below is put in, since the printer needs the real password;
    // moving this line down would send the asterisks. An empty password is logged as empty, which
    // shows that none was set.
    const std::string connectInfo = compact(info);
    // The folder's password stays out of the log.
    if (!info.value(QLatin1String("password")).toString().isEmpty()) {
        info.insert(QStringLiteral("password"), QStringLiteral("******"));
    }
    qDebug().noquote() << "onTestButton:" << QString::fromStdString(compact(info));
    TestConnectArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_connectInfo(connectInfo);
    TestConnectResponse response;
    if (qv::facadeCall(context_, &SystemClient::testConnect, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

// Sends one block of an upgrade. jobId goes both ways: it is sent with the block and replaced by
// the printer's on success, so the caller must pass the same string for each following block.
int SystemFacade::upgrade(const QString& token, const QByteArray& data, bool hasNextBlock, int index,
                          std::string& jobId, qint64 count, int type) {
    UpgradeArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_jobID(jobId);
    args.__set_type(static_cast<ModuleType::type>(type));
    args.__set_index(index);
    // Keeps the copy inside the buffer: with 1000 bytes of data, a count of 4096 sends 1000 and a
    // count of -1 sends none. The explicit length also keeps zero bytes within the block.
    const qint64 length = qBound<qint64>(0, count, data.size());
    args.__set_blockData(std::string(data.constData(), static_cast<size_t>(length)));
    args.__set_hasNextBlock(hasNextBlock);
    UpgradeResponse response;
    if (qv::facadeCall(context_, &SystemClient::upgrade, args, response) != 0) {
        return -1;
    }
    qDebug() << "upgrade work:" << response.resultCode;
    // A refused block leaves jobId as it was sent.
    if (response.resultCode == 0) {
        jobId = response.jodID;
        qDebug() << "response.dataOffset:" << response.dataOffset;
    }
    return response.resultCode;
}
