#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class LocalDatabase;

// One operation of the tool as a row of the local user-behaviour log.
struct OperationRecord {
    QString token;
    QString userName;
    QString category;
    QString operation;
    QString remark;
    QString deviceMac;
    // A result of 0 is not recorded.
    bool failuresOnly = false;
};

// The configuration tool's local log databases (userlog.db and printlog.db in the data folder's
// database folder): answers the log views' local queries and turns operations into user-log rows.
class ClientDecorator : public QObject {
    Q_OBJECT

public:
    enum MethodEnum {
        LOGIN,
        LOGOUT,
        CHANGEPASSWORD,
        GETWHITELIST,
        SETWHITELIST,
        GETSECURITYSETTINGS,
        SETSECURITYSETTINGS,
        GETVERSION,
        REQUESTPRINT,
        SUBMITJOBDATA,
        FINISHJOBDATA,
        CANCELPRINT,
        QUERYLOG,
        EXPORTLOG,
        DELETELOG,
        GETNETWORKCONFIG,
        SETNETWORKCONFIG,
        SYNCTIME,
        GETTIME,
        UPGRADE,
        GETJOBSTATUS,
        GETPRINTSETTINGS,
        GETPRINTERSTATUS,
        GETBUFFER,
        GETMEASUREVALUE,
        CONFIRMUPGRADE,
        GETDEVICEID,
        TCQUERYLOG,
        TCEXPORTLOG,
        SANSHAREFOLDERINPUT,
        SANSHAREFOLDEROUTPUT,
        SANSHAREFOLDERTEST,
        SANSHAREFOLDERDELE
    };
    Q_ENUM(MethodEnum)

    // The databases of <program folder>/../data/database; databaseFolder replaces that folder
    // (tests). Nothing is opened here.
    explicit ClientDecorator(QObject* parent = nullptr, const QString& databaseFolder = QString());
    ~ClientDecorator() override;

    // 0 written, -1 not written (no account logged in, or a database error), -2 suppressed.
    int record(const char* name, const int& resultCode, QString detail);
    int queryUserLog(QString query, QString& result);
    int queryPrintLog(QString query, QString& result);

    // The operation's value, matched without regard to case; -1 for no operation.
    int methodValue(const char* name) const;
    OperationRecord operationInfo(const char* name) const;
    // The detail behind the operation's label, for the operations that have one.
    QString detailText(const char* name, QString detail) const;
    int addUserLog(const OperationRecord& info, const int& resultCode, QString detail);

private:
    QMap<int, OperationRecord> operations;
    QMap<int, QString> firmwareTypeNames;
    std::unique_ptr<LocalDatabase> userLogDatabase;
    std::unique_ptr<LocalDatabase> printLogDatabase;
};
