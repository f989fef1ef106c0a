#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class DeviceLink;

// The printer's module versions as getVersion gives them.
struct ServerVersions {
    QString api;
    QString unused;
    QString server;
    QString firmware;
};

// The tool's calls of the printer's SystemService, each over a fresh wrapper on the device link's
// connector: -1 when the call could not be made (a failed link is reset), else the printer's code.
class SystemCall {
public:
    SystemCall(DeviceLink* link, bool networkMode) : link_(link), networkMode_(networkMode) {}

    int getVersion(ServerVersions& out);

    int upgrade(const QString& token, const QByteArray& block, bool hasNextBlock, int index, QString& jobId,
                int length, int moduleType);
    int getTime(const QString& token, QString& time);
    int getMeasureValue(const QString& token, int objectType, QString& baseValue, QString& measureValue);
    int confirmUpgrade(const QString& token, int confirm);
    int setNetworkConfig(const QString& token, const QString& settings);
    int getNetworkConfig(const QString& token, QString& settings);
    int syncTime(const QString& token);
    int setOption(const QString& token, const QString& optionList);
    int getOption(const QString& token, const QString& reqList, QString& optionList);
    int importTableData(const QString& token, const QString& tableData);
    int exportTableData(const QString& token, const QString& dataType, QString& tableData);
    int testConnect(const QString& token, const QString& connectInfo);

private:
    template <class Args, class Response, class Method>
    int run(Method method, const Args& args, Response& response);

    DeviceLink* link_;
    bool networkMode_;
    QString unusedText_;
};

// "yyyy-MM-dd HH:mm:ss" read as UTC and given in local time; empty when unreadable.
QString utcTextToLocalText(const QString& text);
