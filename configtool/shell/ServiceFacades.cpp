/*
 * Turns Qt strings and plain values into request structs, sends them through qv::facadeCall with
 * the matching client method and unpacks the reply. A non-zero result of facadeCall becomes -1;
 * otherwise the caller gets the resultCode of the reply. Reply data is normally taken over on code
 * 0 alone, while login and factoryFunction follow rules of their own. UserFacade::login keeps the
 * token it receives in a member, and the caller hands it to the methods that take one.
 */
#include "ServiceFacades.h"

#include "DataSecurity.h"
#include "DeviceClient.h"
#include "FacadeCall.h"
#include "FactoryClient.h"
#include "LogClient.h"
#include "SecurityClient.h"
#include "SetwrightApp.h"
#include "UserClient.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qv::rpc::model;

// Hashes the UTF-8 bytes of the password, so one non-ASCII character counts as several bytes. The
// hex text is pure ASCII, so fromLatin1 loses nothing. Neither login nor changePassword below
// calls this: they send what they are given, so hashing is the caller's step.
QString passwordDigest(const QString& password) {
    return QString::fromLatin1(
        ds::DataSecurity::encode(ds::EncodeType::EncodeMD5, password.toUtf8(), QByteArray()).toHex());
}

namespace {

// The order is shared by getInputTrayMargins, which pairs the keys with its outputs by position,
// and setInputTrayMargins, which uses the indexes 0 to 3. Reordering the keys alone would silently
// swap margins.
const char* const kMarginKeys[] = {"stdInputTrayTopMargin", "stdInputTrayLeftMargin", "mpInputTrayTopMargin",
                                   "mpInputTrayLeftMargin"};

// A whole JSON number; anything else is 0.
int wholeNumber(const QJsonValue& value) {
    // An absent key gives an undefined value and leaves here too, so a result of 0 may mean a real
    // 0 or no value.
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    // The cast drops the fraction and the comparison notices it: 12.0 becomes 12 and is returned,
    // 12.5 also becomes 12 but differs from the original, so the result is 0.
    const int whole = static_cast<int>(number);
    return static_cast<double>(whole) == number ? whole : 0;
}

// The reply's object, or false when the text is no JSON document.
bool parseObject(const std::string& text, QJsonObject& object) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return false;
    }
    // A document whose top level is an array yields an empty object here and still counts as
    // parsed; later lookups then find no key.
    object = document.object();
    return true;
}

} // namespace

DeviceFacade::DeviceFacade(QSharedPointer<LoginContext> context) : context_(std::move(context)) {}

// The three status members change together and on code 0 only. After a failed call they still hold
// the last successful reply, so check the return value before reading them.
int DeviceFacade::getPrinterStatus(const QString& token) {
    GetPrinterStatusArgs args;
    args.__set_token(qv::utf8(token));
    GetPrinterStatusResponse response;
    if (qv::facadeCall(context_, &DeviceClient::getPrinterStatus, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        printerStatus = response.printerStatus;
        // Replaces the whole list, so errors from an earlier reply do not pile up.
        printerErrorCode.assign(response.printerErrorCode.begin(), response.printerErrorCode.end());
        customPrinterError = QString::fromStdString(response.customPrinterError);
    }
    return response.resultCode;
}

int DeviceFacade::getDeviceId(const QString& token) {
    GetDeviceIdArgs args;
    args.__set_token(qv::utf8(token));
    GetDeviceIdResponse response;
    if (qv::facadeCall(context_, &DeviceClient::getDeviceId, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        deviceId = QString::fromStdString(response.deviceId);
    }
    return response.resultCode;
}

// reqList goes out exactly as given, and the reply is kept as unparsed text in deviceInfo.
int DeviceFacade::getDeviceInfo(const QString& token, const std::string& reqList) {
    GetDeviceInfoArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_reqList(reqList);
    GetDeviceInfoResponse response;
    if (qv::facadeCall(context_, &DeviceClient::getDeviceInfo, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        deviceInfo = QString::fromStdString(response.deviceInfo);
    }
    return response.resultCode;
}

// Shared by the margin and flag readers, which build reqList as a JSON array of keys. The two
// labels serve the debug output only. settings stays untouched unless the code is 0.
int DeviceFacade::getSettings(const QString& token, const std::string& reqList, const char* requestLabel,
                              const char* replyLabel, std::string& settings) {
    qDebug().noquote() << requestLabel << QString::fromStdString(reqList);
    GetDeviceSettingsArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_reqList(reqList);
    GetDeviceSettingsResponse response;
    if (qv::facadeCall(context_, &DeviceClient::getDeviceSettings, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        qDebug().noquote() << replyLabel << QString::fromStdString(response.settings);
        settings = response.settings;
    }
    return response.resultCode;
}

int DeviceFacade::getInputTrayMargins(const QString& token, int& stdTop, int& stdLeft, int& mpTop,
                                      int& mpLeft) {
    QJsonArray keys;
    for (const char* key : kMarginKeys) {
        keys.append(QLatin1String(key));
    }
    std::string settings;
    const int code = getSettings(token, QJsonDocument(keys).toJson(QJsonDocument::Compact).toStdString(),
                                 "getDeviceSettings:", "get TrayCalibration:", settings);
    QJsonObject object;
    // The outputs are written all four or not at all. A reply that does not parse leaves them as
    // the caller set them although 0 is returned, so initialise them before the call.
    if (code == 0 && parseObject(settings, object)) {
        int* const outputs[] = {&stdTop, &stdLeft, &mpTop, &mpLeft};
        for (int i = 0; i < 4; ++i) {
            *outputs[i] = wholeNumber(object.value(QLatin1String(kMarginKeys[i])));
        }
    }
    return code;
}

// Asks for a single key, so a key named "x" is sent as ["x"].
int DeviceFacade::getDeviceSettingFlag(const QString& token, const QString& key, bool& value) {
    std::string settings;
    const int code =
        getSettings(token, QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).toStdString(),
                    "getDeviceSettings Support:", "get getDeviceSettings Support:", settings);
    QJsonObject object;
    if (code == 0 && parseObject(settings, object)) {
        const QJsonValue flag = object.value(key);
        // Only a JSON true sets the flag: an absent key, the number 1 or the text "true" all give
        // false. On a failed call value is not written at all.
        value = flag.isBool() && flag.toBool();
    }
    return code;
}

int DeviceFacade::setInputTrayMargins(const QString& token, int stdTop, int stdLeft, int mpTop, int mpLeft) {
    const QJsonObject margins{{kMarginKeys[0], stdTop},
                              {kMarginKeys[1], stdLeft},
                              {kMarginKeys[2], mpTop},
                              {kMarginKeys[3], mpLeft}};
    const std::string settings = QJsonDocument(margins).toJson(QJsonDocument::Compact).toStdString();
    qDebug().noquote() << "setDeviceSettings:" << QString::fromStdString(settings);
    SetDeviceSettingsArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_settings(settings);
    SetDeviceSettingsResponse response;
    if (qv::facadeCall(context_, &DeviceClient::setDeviceSettings, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

SecurityFacade::SecurityFacade(QSharedPointer<LoginContext> context) : context_(std::move(context)) {}

// Hands over the list as the raw text of the reply, and only on code 0; otherwise whiteList keeps
// what the caller put in it.
int SecurityFacade::getWhiteList(const QString& token, std::string& whiteList) {
    GetWhiteListArgs args;
    args.__set_token(qv::utf8(token));
    GetWhiteListResponse response;
    if (qv::facadeCall(context_, &SecurityClient::getWhiteList, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        whiteList = response.whiteList;
    }
    return response.resultCode;
}

int SecurityFacade::setWhiteList(const QString& token, const std::string& whiteList) {
    SetWhiteListArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_whiteList(whiteList);
    SetWhiteListResponse response;
    if (qv::facadeCall(context_, &SecurityClient::setWhiteList, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

UserFacade::UserFacade(QSharedPointer<LoginContext> context) : context_(std::move(context)) {}

int UserFacade::login(const QString& account, const QString& password, const QString& domain) {
    LoginArgs args;
    args.__set_account(qv::utf8(account));
    args.__set_password(qv::utf8(password));
    args.__set_domain(qv::utf8(domain));
    LoginResponse response;
    // The login call travels over a link of its own, built with the Login tag on the same context,
    // where the other methods pass context_ directly.
    const qv::SessionLink request(context_.context(), qv::SessionLink::Login{});
    if (qv::facadeCall(request, &UserClient::login, args, response) != 0) {
        return -1;
    }
    // These three codes are the ones on which the token is taken over. The code itself is still
    // returned, so the caller can tell them apart. With any other code the member token keeps its
    // earlier value and no session begins.
    if (response.resultCode == ResultCode::CODE_SUCCESS ||
        response.resultCode == ResultCode::CODE_USER_FIRST ||
        response.resultCode == ResultCode::CODE_USER_EXPIRE) {
        token = QString::fromStdString(response.token);
        // A token from the printer begins a login of its own: what is left of the last one stays out.
        if (SetwrightApp* app = SetwrightApp::instance()) {
            // Runs after the new token is stored, and is skipped when there is no application
            // instance.
            app->beginSession();
        }
    }
    return response.resultCode;
}

// The parameter hides the member of the same name: the session ended is the one the caller names,
// and the stored token keeps its value afterwards.
int UserFacade::logout(const QString& token) {
    LogoutArgs args;
    args.__set_token(qv::utf8(token));
    LogoutResponse response;
    if (qv::facadeCall(context_, &UserClient::logout, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

int UserFacade::changePassword(const QString& token, const QString& account, const QString& domain,
                               const QString& oldPassword, const QString& newPassword) {
    ChangePasswordArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_account(qv::utf8(account));
    args.__set_domain(qv::utf8(domain));
    args.__set_oldPassword(qv::utf8(oldPassword));
    args.__set_newPassword(qv::utf8(newPassword));
    ChangePasswordResponse response;
    if (qv::facadeCall(context_, &UserClient::changePassword, args, response) != 0) {
        return -1;
    }
    return response.resultCode;
}

LogFacade::LogFacade(QSharedPointer<LoginContext> context) : context_(std::move(context)) {}

// result receives the reply's text unparsed, on code 0 only. exportLog follows the same pattern
// with its own request.
int LogFacade::queryLog(const QString& token, const QString& filter, std::string& result) {
    QueryLogArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_filter(qv::utf8(filter));
    QueryLogResponse response;
    if (qv::facadeCall(context_, &LogClient::queryLog, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        result = response.result;
    }
    return response.resultCode;
}

int LogFacade::exportLog(const QString& token, const QString& filter, std::string& result) {
    ExportLogArgs args;
    args.__set_token(qv::utf8(token));
    args.__set_filter(qv::utf8(filter));
    ExportLogResponse response;
    if (qv::facadeCall(context_, &LogClient::exportLog, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        result = response.result;
    }
    return response.resultCode;
}

// The timeout is fixed for the lifetime of the facade and goes with every factoryFunction call;
// the other facades here pass none.
FactoryFacade::FactoryFacade(QSharedPointer<LoginContext> context, int timeoutSeconds)
    : context_(std::move(context)), timeoutSeconds_(timeoutSeconds) {}

int FactoryFacade::factoryFunction(const std::string& functionName, const std::string& inputParam,
                                   std::string& outputParam) {
    FactoryFunctionArgs args;
    args.__set_functionName(functionName);
    args.__set_inputParam(inputParam);
    FactoryFunctionResponse response;
    if (qv::facadeCall(context_, &FactoryClient::factoryFunction, args, response, timeoutSeconds_) != 0) {
        return -1;
    }
    // Copied whatever the resultCode is, unlike the other facades, so the caller also gets the
    // output that comes with a refusal. Only the -1 exit above leaves outputParam unchanged.
    outputParam = response.outputParam;
    return response.resultCode;
}
