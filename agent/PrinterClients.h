#pragma once

#include "PrinterContext.h"

#include "Model_types.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The agent's calls to one printer, each over the printer context's connector. A call makes up to
// `attempts` tries; a try whose link failed (-1) drops the context's connectors so that the next
// one builds them anew, a try that met a busy link (-2) keeps them. The result is the printer's
// result code once a try went through; otherwise -1 or -2 as the operation says. An attempts value
// below 1 contacts nothing and gives -1.

class PrinterDeviceClient {
public:
    explicit PrinterDeviceClient(QSharedPointer<PrinterContext> context);

    // Fills printerStatus, printerErrorCode and customPrinterError. Fails with the last try's code.
    int getPrinterStatus(const QString& token, int attempts);
    // Fails with the last try's code.
    int getDeviceId(const QString& token, QString& deviceId, int attempts);
    // The device information of the keys in requestList. Fails with -1.
    int getDeviceInfo(const QString& token, const QStringList& requestList, QString& info, int attempts);
    // The device information of "model" and "tonerGroup". Fails with the last try's code.
    int getTonerInfo(const QString& token, QString& info, int attempts);
    // Fails with -1.
    int getPageCount(const QString& token, int& pageCount, int attempts);
    // "pageCount" of a JSON object text; 0 when missing or no number, -1 for no JSON.
    static int parsePageCount(const QString& text);

    int getPrinterStatusValue() const { return printerStatus; }
    std::vector<qv::rpc::model::PrinterError::type> getPrinterErrorCode() const { return printerErrorCode; }
    QString getCustomPrinterError() const { return customPrinterError; }

private:
    // One getDeviceInfo call with its tries: the tries' result, response filled when it is 0.
    int callDeviceInfo(const QString& token, const QStringList& requestList, int attempts,
                       qv::rpc::model::GetDeviceInfoResponse& response);
    int deviceInfo(const QString& token, const QStringList& requestList, QString& info, int attempts,
                   bool lastCodeOnFailure);

    QSharedPointer<PrinterContext> context;
    int printerStatus = 0;
    std::vector<qv::rpc::model::PrinterError::type> printerErrorCode;
    QString customPrinterError;
};

class PrinterSystemClient {
public:
    explicit PrinterSystemClient(QSharedPointer<PrinterContext> context);

    // The API, SERVER and FIRMWARE versions. Fails with -1.
    int getVersion(int attempts);
    // "1.2.8" is answered locally (it speaks the 2.0.0 protocol); anything else asks the printer.
    int getServerVersion(const QString& version, int unused);
    int noOperation() { return 0; }

    QString getApiVersion() const { return apiVersion; }
    QString getServerVersionText() const { return serverVersion; }
    QString getFirmwareVersion() const { return firmwareVersion; }

private:
    QSharedPointer<PrinterContext> context;
    QString apiVersion;
    QString serverVersion;
    QString firmwareVersion;
};

class PrinterUserClient {
public:
    explicit PrinterUserClient(QSharedPointer<PrinterContext> context);

    // Keeps the returned token. Fails with the last try's code.
    int login(const QString& account, const QString& password, const QString& domain, int attempts);
    // One try with the kept token: the printer's result code, or the link's -1 or -2.
    int logout();

    QString getToken() const { return token; }

private:
    QSharedPointer<PrinterContext> context;
    QString token;
};

class PrinterPrintClient {
public:
    // printKey: the print channel's key as hexadecimal text.
    PrinterPrintClient(QSharedPointer<PrinterContext> context, const QString& printKey);

    int requestPrint(const QString& token, int attempts);
    // Pauses 10 ms after a block went through.
    int submitJobData(const QString& token, const QString& jobId, int64_t index, const std::string& blockData,
                      int attempts);
    int finishJobData(const QString& token, const QString& jobInfo, int attempts);

    QString getJobId() const { return jobID; }
    int64_t getDataOffset() const { return dataOffset; }

private:
    QSharedPointer<PrinterContext> context;
    QString jobID;
    int64_t dataOffset = 0;
    QString printKey;
};

class PrinterSecurityClient {
public:
    explicit PrinterSecurityClient(QSharedPointer<PrinterContext> context);
    ~PrinterSecurityClient();
    PrinterSecurityClient(const PrinterSecurityClient&) = delete;
    PrinterSecurityClient& operator=(const PrinterSecurityClient&) = delete;

    // getPrivateChannelKey with 5 tries for the 2.0.0 protocol; -1 for any other version.
    int fetchPrintKey(const QString& token, const QString& serverVersion);
    // Reads the security settings and unwraps their print key into privateKey. Fails with -1.
    int getPrivateChannelKey(const QString& token, int attempts);
    // Unwraps the Base64 wrapped key with the built-in key and proves it with the Base64 check
    // value; 0 fills privateKey and keyLength (the key's length), -1 leaves both as they were.
    int sm4DecryptBase64(const QString& wrappedKey, const QString& checkValue);

    QByteArray getPrivateKey() const { return privateKey; }
    int getKeyLength() const { return keyLength; }

private:
    QSharedPointer<PrinterContext> context;
    QByteArray privateKey;
    int keyLength = 0;
};
