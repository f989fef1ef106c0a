/*
 * Carries out the agent's requests to a printer as remote calls: an operation fills an argument
 * structure, gives tryCalls a lambda that runs it on a service client, and copies the answer into
 * members or output parameters. Print service calls use the connector obtained for the print key,
 * the other services the management connector. A job goes through requestPrint, then submitJobData
 * for its blocks, then finishJobData, which sends the job ID that requestPrint kept. Login and the
 * security settings come earlier, since the calls need a token and the print channel needs its
 * key.
 */
#include "PrinterClients.h"

#include "ClientLog.h"
#include "Connector.h"
#include "DeviceClient.h"
#include "PrintClient.h"
#include "SecurityClient.h"
#include "SharedSettings.h"
#include "SystemClient.h"
#include "UserClient.h"
#include "Utils.h"

#include <PrintKeyCheck.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <openssl/crypto.h>

#include <memory>

namespace {

using namespace qv::rpc::model;

// Stands for a failed link and also for local failures such as unreadable settings, so a caller
// cannot tell the two apart by the number.
constexpr int kFailed = -1;
constexpr int kBusy = -2;

// Up to attempts tries of call(connector, response); none below 1. The last try's wrapper result:
// 0 when one went through (response holds its answer), -1 or -2 otherwise (-1 when none ran). An
// empty connector counts as a failed link.
template <class Response, class Call>
int tryCalls(PrinterContext& context, int attempts, Response& response, Call call,
             const QString* printKey = nullptr) {
    // Starting from failure gives zero or negative attempts a defined result, as the loop body
    // then does not run.
    int result = kFailed;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The connector is fetched anew in each round, because the round before may have released
        // it. A print key selects the print connector, null the management one.
        const std::shared_ptr<Connector> connector =
            printKey != nullptr ? context.getPrintConnector(*printKey) : context.getManageConnector();
        result = connector ? call(connector, response) : kFailed;
        if (result == 0) {
            return 0;
        }
        // Only a failed link costs the connectors. With three attempts that yield -1, -2 and 0,
        // they are released after the first, kept after the second, and the third returns 0. A
        // failure in the last try releases them too, so the next operation does not inherit the
        // broken link.
        if (result == kFailed) {
            context.releaseConnectors();
        }
    }
    return result;
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}
// The size is passed explicitly, so the conversion does not depend on a terminating zero.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string requestListText(const QStringList& requestList) {
    // Owns the UTF-8 bytes that the pointers below refer to, so it must stay alive and unchanged
    // until toJsonArrayString has returned.
    std::vector<QByteArray> items;
    items.reserve(static_cast<size_t>(requestList.size()));
    for (const QString& item : requestList) {
        items.push_back(item.toUtf8());
    }
    // Filled in a second pass, once every byte array has its final place in items.
    std::vector<const char*> pointers;
    for (const QByteArray& item : items) {
        pointers.push_back(item.constData());
    }
    return toJsonArrayString(pointers);
}

} // namespace

// ---- device service ----------------------------------------------------------------------------

PrinterDeviceClient::PrinterDeviceClient(QSharedPointer<PrinterContext> context)
    : context(std::move(context)) {}

int PrinterDeviceClient::getPrinterStatus(const QString& token, int attempts) {
    GetPrinterStatusArgs args;
    args.__set_token(utf8(token));
    GetPrinterStatusResponse response;
    const int result = tryCalls(*context, attempts, response, [&](const auto& connector, auto& out) {
        return DeviceClient(connector).getPrinterStatus(args, out);
    });
    // Returning here keeps the status, error codes and custom text of the previous successful
    // call; the getters then still show those older values.
    if (result != 0) {
        return result;
    }
    printerStatus = static_cast<int>(response.printerStatus);
    printerErrorCode = response.printerErrorCode;
    customPrinterError = fromUtf8(response.customPrinterError);
    // The members were filled whatever this code is, so a caller has to check it before relying on
    // them.
    return response.resultCode;
}

int PrinterDeviceClient::getDeviceId(const QString& token, QString& deviceId, int attempts) {
    GetDeviceIdArgs args;
    args.__set_token(utf8(token));
    GetDeviceIdResponse response;
    const int result = tryCalls(*context, attempts, response, [&](const auto& connector, auto& out) {
        return DeviceClient(connector).getDeviceId(args, out);
    });
    if (result != 0) {
        return result;
    }
    deviceId = fromUtf8(response.deviceId);
    return response.resultCode;
}

// Shared by the text and page count queries. It returns the tries' result and leaves the printer's
// own result code in response, for the caller to pass on.
int PrinterDeviceClient::callDeviceInfo(const QString& token, const QStringList& requestList, int attempts,
                                        GetDeviceInfoResponse& response) {
    GetDeviceInfoArgs args;
    args.__set_token(utf8(token));
    args.__set_reqList(requestListText(requestList));
    return tryCalls(*context, attempts, response, [&](const auto& connector, auto& out) {
        return DeviceClient(connector).getDeviceInfo(args, out);
    });
}

int PrinterDeviceClient::deviceInfo(const QString& token, const QStringList& requestList, QString& info,
                                    int attempts, bool lastCodeOnFailure) {
    GetDeviceInfoResponse response;
    const int result = callDeviceInfo(token, requestList, attempts, response);
    if (result != 0) {
        // Decides whether a busy link stays visible: if the last try gave -2, getTonerInfo returns
        // -2, while getDeviceInfo reports the same case as -1.
        return lastCodeOnFailure ? result : kFailed;
    }
    info = fromUtf8(response.deviceInfo);
    return response.resultCode;
}

int PrinterDeviceClient::getDeviceInfo(const QString& token, const QStringList& requestList, QString& info,
                                       int attempts) {
    return deviceInfo(token, requestList, info, attempts, false);
}

int PrinterDeviceClient::getTonerInfo(const QString& token, QString& info, int attempts) {
    return deviceInfo(token, {QStringLiteral("model"), QStringLiteral("tonerGroup")}, info, attempts, true);
}

int PrinterDeviceClient::getPageCount(const QString& token, int& pageCount, int attempts) {
    GetDeviceInfoResponse response;
    if (callDeviceInfo(token, {QStringLiteral("pageCount")}, attempts, response) != 0) {
        return kFailed;
    }
    // The Latin-1 conversion maps each byte to one character; the key name and digits are ASCII
    // and come through unchanged. An unreadable text sets pageCount to -1 while the return value
    // is still the printer's result code, so both need checking.
    pageCount = parsePageCount(
        QString::fromLatin1(response.deviceInfo.data(), static_cast<int>(response.deviceInfo.size())));
    return response.resultCode;
}

int PrinterDeviceClient::parsePageCount(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return -1;
    }
    // A valid document that is not an object, such as an array, yields an empty object here and so
    // 0. A fractional number such as 12.5 also falls back to 0.
    return document.object().value(QStringLiteral("pageCount")).toInt(0);
}

// ---- system service ----------------------------------------------------------------------------

PrinterSystemClient::PrinterSystemClient(QSharedPointer<PrinterContext> context)
    : context(std::move(context)) {}

int PrinterSystemClient::getVersion(int attempts) {
    GetVersionArgs args;
    // Each module requested here has its matching lookup below; a further version needs both.
    args.__set_type({ModuleType::API, ModuleType::SERVER, ModuleType::FIRMWARE});
    GetVersionResponse response;
    const int result = tryCalls(*context, attempts, response, [&](const auto& connector, auto& out) {
        return SystemClient(connector).getVersion(args, out);
    });
    if (result != 0) {
        // A busy link (-2) is also reported as -1 here, and the three versions keep their earlier
        // texts.
        return kFailed;
    }
    // A module the printer leaves out reads as the empty text.
    const auto text = [&](ModuleType::type type) {
        const auto found = response.version.find(type);
        return found == response.version.end() ? QString() : fromUtf8(found->second);
    };
    apiVersion = text(ModuleType::API);
    serverVersion = text(ModuleType::SERVER);
    firmwareVersion = text(ModuleType::FIRMWARE);
    return response.resultCode;
}

int PrinterSystemClient::getServerVersion(const QString& version, int) {
    // This path sets the server version alone; the API and firmware versions stay as they were.
    // The text stored is the one fetchPrintKey accepts.
    if (version == QLatin1String("1.2.8")) {
        serverVersion = QStringLiteral("2.0.0");
        return 0;
    }
    // Always five tries: the second parameter has no influence. On success this refreshes all
    // three versions, not just the server's.
    return getVersion(5);
}

// ---- user service ------------------------------------------------------------------------------

PrinterUserClient::PrinterUserClient(QSharedPointer<PrinterContext> context) : context(std::move(context)) {}

int PrinterUserClient::login(const QString& account, const QString& password, const QString& domain,
                             int attempts) {
    LoginArgs args;
    args.__set_account(utf8(account));
    args.__set_password(utf8(password));
    args.__set_domain(utf8(domain));
    LoginResponse response;
    const int result = tryCalls(*context, attempts, response, [&](const auto& connector, auto& out) {
        return UserClient(connector).login(args, out);
    });
    if (result != 0) {
        return result;
    }
    // Replaces the kept token whenever the call went through, even with a nonzero result code.
    // logout sends this member, whereas the other clients get their token from the caller.
    token = fromUtf8(response.token);
    return response.resultCode;
}

int PrinterUserClient::logout() {
    LogoutArgs args;
    args.__set_token(utf8(token));
    LogoutResponse response;
    const int result = tryCalls(*context, 1, response, [&](const auto& connector, auto& out) {
        return UserClient(connector).logout(args, out);
    });
    return result == 0 ? response.resultCode : result;
}

// ---- print service -----------------------------------------------------------------------------

PrinterPrintClient::PrinterPrintClient(QSharedPointer<PrinterContext> context, const QString& printKey)
    : context(std::move(context)), printKey(printKey) {}

// Must come before finishJobData, which sends the job ID stored here. The address of printKey
// makes tryCalls use the print connector.
int PrinterPrintClient::requestPrint(const QString& token, int attempts) {
    RequestPrintArgs args;
    args.__set_token(utf8(token));
    RequestPrintResponse response;
    const int result = tryCalls(
        *context, attempts, response,
        [&](const auto& connector, auto& out) { return PrintClient(connector).requestPrint(args, out); },
        &printKey);
    if (result != 0) {
        return kFailed;
    }
    jobID = fromUtf8(response.jobID);
    return response.resultCode;
}

// The arguments are built once, so a repeated try sends the same index and the same bytes. The job
// ID comes from the caller, not from the jobID member, so the caller has to pass the one getJobId
// returned.
int PrinterPrintClient::submitJobData(const QString& token, const QString& jobId, int64_t index,
                                      const std::string& blockData, int attempts) {
    SubmitJobDataArgs args;
    args.__set_token(utf8(token));
    args.__set_jobID(utf8(jobId));
    args.__set_index(index);
    args.__set_blockData(blockData);
    SubmitJobDataResponse response;
    const int result = tryCalls(
        *context, attempts, response,
        [&](const auto& connector, auto& out) { return PrintClient(connector).submitJobData(args, out); },
        &printKey);
    if (result != 0) {
        return kFailed;
    }
    // Keeps the offset the printer answered for getDataOffset; after a failed call the member
    // still holds the previous block's value.
    dataOffset = response.dataOffset;
    // Blocks the calling thread, so 100 blocks spend at least one second in these pauses alone.
    // Failed calls return above without it.
    QThread::msleep(10);
    return response.resultCode;
}

int PrinterPrintClient::finishJobData(const QString& token, const QString& jobInfo, int attempts) {
    FinishJobDataArgs args;
    args.__set_token(utf8(token));
    args.__set_jobID(utf8(jobID));
    args.__set_jobInfo(utf8(jobInfo));
    FinishJobDataResponse response;
    const int result = tryCalls(
        *context, attempts, response,
        [&](const auto& connector, auto& out) { return PrintClient(connector).finishJobData(args, out); },
        &printKey);
    return result == 0 ? response.resultCode : kFailed;
}

// ---- security service --------------------------------------------------------------------------

PrinterSecurityClient::PrinterSecurityClient(QSharedPointer<PrinterContext> context)
    : context(std::move(context)) {}

PrinterSecurityClient::~PrinterSecurityClient() {
    // The print key is a secret.
    OPENSSL_cleanse(privateKey.data(), static_cast<size_t>(privateKey.size()));
}

// The comparison is exact: "1.2.8" is refused here, although getServerVersion translates it to the
// accepted "2.0.0". A refused version contacts no printer.
int PrinterSecurityClient::fetchPrintKey(const QString& token, const QString& serverVersion) {
    if (serverVersion != QLatin1String("2.0.0")) {
        logOperation("fetchPrintKey", "unknown server version");
        return kFailed;
    }
    return getPrivateChannelKey(token, 5);
}

// Goes from the call through the JSON to the unwrapping, and each failure on the way gives -1 with
// the stored key unchanged. At the end the printer's result code is returned, not the 0 of the
// unwrapping.
int PrinterSecurityClient::getPrivateChannelKey(const QString& token, int attempts) {
    GetSecuritySettingsArgs args;
    args.__set_token(utf8(token));
    GetSecuritySettingsResponse response;
    const int result = tryCalls(*context, attempts, response, [&](const auto& connector, auto& out) {
        return SecurityClient(connector).getSecuritySettings(args, out);
    });
    if (result != 0) {
        return kFailed;
    }
    // The settings carry the wrapped print key: only their size reaches the log.
    logOperation("getPrivateChannelKey",
                 QStringLiteral("security settings received, %1 bytes").arg(response.settings.size()));
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(response.settings), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical() << "解析返回值失败";
        return kFailed;
    }
    // A missing or differently typed "encryptions" reads as an empty array, so the one check below
    // covers these cases as well.
    const QJsonArray encryptions = document.object().value(QStringLiteral("encryptions")).toArray();
    if (encryptions.isEmpty()) {
        qCritical() << "获取秘钥失败";
        return kFailed;
    }
    QJsonObject entry;
    bool found = false;
    // The first entry with the wanted name wins. An item that is no object reads as an empty one
    // and is passed over.
    for (const QJsonValue& item : encryptions) {
        if (item.toObject().value(QStringLiteral("name")).toString() ==
            QLatin1String("printPrivateChannel")) {
            entry = item.toObject();
            found = true;
            break;
        }
    }
    if (!found) {
        qCritical() << "未找到私有秘钥";
        return kFailed;
    }
    // A missing level reads as an empty object, so the chain needs no checks of its own;
    // sm4DecryptBase64 decides whether the resulting texts are usable.
    const QJsonObject keyContext =
        entry.value(QStringLiteral("method")).toObject().value(QStringLiteral("context")).toObject();
    if (sm4DecryptBase64(keyContext.value(QStringLiteral("key")).toString(),
                         keyContext.value(QStringLiteral("checkValue")).toString()) != 0) {
        qCritical() << "秘钥错误";
        return kFailed;
    }
    return response.resultCode;
}

int PrinterSecurityClient::sm4DecryptBase64(const QString& wrappedKey, const QString& checkValue) {
    const QByteArray builtInKey = hexStringToBytes(SharedSettings::instance().builtInKeyText());
    // Strict decoding matters: by default Qt skips illegal characters, and a damaged text would
    // decode to different bytes. Here it makes the result false, which the check below catches.
    const auto wrapped =
        QByteArray::fromBase64Encoding(wrappedKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto check =
        QByteArray::fromBase64Encoding(checkValue.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The built-in key is passed on as a bare pointer without its length, so its 16 bytes (32
    // hexadecimal digits) must be confirmed first. The decoded lengths travel along with their
    // data.
    if (builtInKey.size() != 16 || !wrapped || !check) {
        return kFailed;
    }
    std::vector<uint8_t> key;
    if (!pelloran::unwrapPrintKey(reinterpret_cast<const uint8_t*>(builtInKey.constData()),
                                  reinterpret_cast<const uint8_t*>(wrapped.decoded.constData()),
                                  static_cast<size_t>(wrapped.decoded.size()),
                                  reinterpret_cast<const uint8_t*>(check.decoded.constData()),
                                  static_cast<size_t>(check.decoded.size()), key)) {
        return kFailed;
    }
    // The old key is wiped only once the new one has been proven, so a failed attempt leaves the
    // previous key usable.
    OPENSSL_cleanse(privateKey.data(), static_cast<size_t>(privateKey.size()));
    // Makes a deep copy, which has to happen before the vector is wiped below; the other way round
    // zeros would be stored.
    privateKey = QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    keyLength = static_cast<int>(key.size());
    OPENSSL_cleanse(key.data(), key.size());
    return 0;
}
