#pragma once

#include "FacadeCall.h"
#include "LoginContext.h"

#include <QSharedPointer>
#include <QString>

#include <string>
#include <vector>

// The printer's device, security, user, log and factory services for one user action. Like
// SystemFacade, each method returns 0, the printer's non-zero result code, or -1 when no answer
// came; unlike it they leave the idle lock alone (their callers pause it).

class DeviceFacade {
public:
    explicit DeviceFacade(QSharedPointer<LoginContext> context);

    int getPrinterStatus(const QString& token);
    int getDeviceId(const QString& token);
    // reqList: a JSON array of the wanted keys.
    int getDeviceInfo(const QString& token, const std::string& reqList);
    int getInputTrayMargins(const QString& token, int& stdTop, int& stdLeft, int& mpTop, int& mpLeft);
    // value: true only for the printer's JSON true under key.
    int getDeviceSettingFlag(const QString& token, const QString& key, bool& value);
    int setInputTrayMargins(const QString& token, int stdTop, int stdLeft, int mpTop, int mpLeft);

    // The answers of the last successful calls.
    int printerStatus = 0;
    std::vector<int> printerErrorCode;
    QString customPrinterError;
    QString deviceId;
    QString deviceInfo;

private:
    // The printer's settings text for reqList, or an error code (result stays empty).
    int getSettings(const QString& token, const std::string& reqList, const char* requestLabel,
                    const char* replyLabel, std::string& settings);

    qv::SessionLink context_;
};

class SecurityFacade {
public:
    explicit SecurityFacade(QSharedPointer<LoginContext> context);
    int getWhiteList(const QString& token, std::string& whiteList);
    int setWhiteList(const QString& token, const std::string& whiteList);

private:
    qv::SessionLink context_;
};

// What the printer takes as a password: the hex MD5 digest of its text.
QString passwordDigest(const QString& password);

class UserFacade {
public:
    explicit UserFacade(QSharedPointer<LoginContext> context);
    // Keeps the token also for a first login (10002) and an expired password (10003).
    int login(const QString& account, const QString& password, const QString& domain);
    int logout(const QString& token);
    int changePassword(const QString& token, const QString& account, const QString& domain,
                       const QString& oldPassword, const QString& newPassword);

    QString token;

private:
    qv::SessionLink context_;
};

class LogFacade {
public:
    explicit LogFacade(QSharedPointer<LoginContext> context);
    int queryLog(const QString& token, const QString& filter, std::string& result);
    int exportLog(const QString& token, const QString& filter, std::string& result);

private:
    qv::SessionLink context_;
};

class FactoryFacade {
public:
    FactoryFacade(QSharedPointer<LoginContext> context, int timeoutSeconds);
    // outputParam is the printer's reply text whatever its code.
    int factoryFunction(const std::string& functionName, const std::string& inputParam,
                        std::string& outputParam);

private:
    qv::SessionLink context_;
    int timeoutSeconds_;
};
