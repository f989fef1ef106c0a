#pragma once

#include "FacadeCall.h"
#include "IdleLock.h"
#include "LoginContext.h"

#include <QJsonValue>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class ScanFolderConfig;

// The printer's system service for one user action: versions, network, time, options, tables,
// the scan folder test and firmware blocks. While it exists the idle lock is paused. Each method
// returns 0, the printer's non-zero result code, or -1 when no answer came.
class SystemFacade {
public:
    explicit SystemFacade(QSharedPointer<LoginContext> context);
    // For a worker thread: the process-wide protocol version belongs to the GUI thread, so this
    // facade leaves it as it is.
    struct KeepProtocolVersion {};
    SystemFacade(QSharedPointer<LoginContext> context, KeepProtocolVersion);
    ~SystemFacade();
    SystemFacade(const SystemFacade&) = delete;
    SystemFacade& operator=(const SystemFacade&) = delete;

    // Fills serverVersionText, firmwareVersionText and apiVersionText from the printer's answer.
    int getVersion();
    int getNetworkConfig(const QString& token, std::string& settings);
    int setNetworkConfig(const QString& token, const QString& ip, const QString& mask,
                         const QString& gateway);
    // Sends this computer's time in UTC.
    int syncTime(const QString& token);
    // The printer's time in this computer's local time ("yyyy-MM-dd HH:mm:ss").
    int getTime(const QString& token, QString& time);
    // optionList is the printer's reply text whatever its code.
    int getOption(const QString& token, const QStringList& names, std::string& optionList);
    int setOption(const QString& token, const std::vector<std::pair<QString, QJsonValue>>& options);
    int importTableData(const QString& token, const std::string& tableData);
    // tableData is the printer's reply text whatever its code.
    int exportTableData(const QString& token, const std::string& dataType, std::string& tableData);
    // 0: the printer reached the folder; 20005: it did not.
    int testConnect(const QString& token, const ScanFolderConfig& folder);
    // One firmware block; on the printer's 0, jobId becomes the printer's job identifier.
    int upgrade(const QString& token, const QByteArray& data, bool hasNextBlock, int index,
                std::string& jobId, qint64 count, int type);

    // Every login starts from the protocol 2.0 calls.
    static void resetProtocolVersion();

private:
    qv::SessionLink context_;
    IdleLockPause pause_;
};
