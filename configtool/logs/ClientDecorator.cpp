/*
 * Turns the tool's operations into rows of the local user log and passes log queries to one of two
 * databases. A call of record looks the operation up by name, takes the user from the current
 * login context, puts the operation's label before the detail and hands the result to addUserLog,
 * which stamps the time and writes to userlog.db. One fixed table feeds both the map filled in the
 * constructor and the labels, so the enum and the table must grow together. The print log is only
 * queried here.
 */
#include "ClientDecorator.h"

#include "LocalDatabase.h"
#include "LoginContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaEnum>

namespace {

struct OperationText {
    ClientDecorator::MethodEnum method;
    const char* category;
    const char* operation;
    const char* label; // null: the detail passes through unchanged
};

// Each MethodEnum value has its row. A value added without one would still resolve by name, but
// its log entry would carry an empty category and an empty operation.
const OperationText kOperations[] = {
    {ClientDecorator::LOGIN, "登录管理", "登录", "用户名: "},
    {ClientDecorator::LOGOUT, "登录管理", "注销", "用户名: "},
    {ClientDecorator::CHANGEPASSWORD, "登录管理", "修改密码", "用户名: "},
    {ClientDecorator::GETWHITELIST, "安全配置", "获取白名单", nullptr},
    {ClientDecorator::SETWHITELIST, "安全配置", "设置白名单", nullptr},
    {ClientDecorator::GETSECURITYSETTINGS, "安全配置", "获取安全配置", nullptr},
    {ClientDecorator::SETSECURITYSETTINGS, "安全配置", "设置安全配置", nullptr},
    {ClientDecorator::GETVERSION, "系统管理", "获取版本号", nullptr},
    {ClientDecorator::REQUESTPRINT, "打印功能", "请求打印", nullptr},
    {ClientDecorator::SUBMITJOBDATA, "打印功能", "提交作业数据", nullptr},
    {ClientDecorator::FINISHJOBDATA, "打印功能", "提交作业完成", nullptr},
    {ClientDecorator::CANCELPRINT, "打印功能", "取消打印", nullptr},
    {ClientDecorator::QUERYLOG, "日志管理", "日志查询", nullptr},
    {ClientDecorator::EXPORTLOG, "日志管理", "日志导出", nullptr},
    {ClientDecorator::DELETELOG, "日志管理", "日志删除", nullptr},
    {ClientDecorator::GETNETWORKCONFIG, "系统管理", "获取网络配置", "网络配置: "},
    {ClientDecorator::SETNETWORKCONFIG, "系统管理", "设置网络配置", "网络配置: "},
    {ClientDecorator::SYNCTIME, "系统管理", "同步时间", "本地时间: "},
    {ClientDecorator::GETTIME, "系统管理", "获取时间", "系统时间: "},
    {ClientDecorator::UPGRADE, "系统管理", "更新固件", "固件类型: "},
    {ClientDecorator::GETJOBSTATUS, "打印管理", "获取作业状态", nullptr},
    {ClientDecorator::GETPRINTSETTINGS, "打印管理", "获取打印配置", nullptr},
    {ClientDecorator::GETPRINTERSTATUS, "设备管理", "获取打印机状态", nullptr},
    {ClientDecorator::GETBUFFER, "系统管理", "获取缓冲区内存", nullptr},
    {ClientDecorator::GETMEASUREVALUE, "系统管理", "获取度量值", nullptr},
    {ClientDecorator::CONFIRMUPGRADE, "系统管理", "确认升级", "类型: "},
    {ClientDecorator::GETDEVICEID, "设备管理", "获取标识码", "标识码: "},
    {ClientDecorator::TCQUERYLOG, "日志管理", "可信度量日志对象查询", nullptr},
    {ClientDecorator::TCEXPORTLOG, "日志管理", "可信度量日志对象导出", nullptr},
    {ClientDecorator::SANSHAREFOLDERINPUT, "扫描共享文件夹", "导入数据表", nullptr},
    {ClientDecorator::SANSHAREFOLDEROUTPUT, "扫描共享文件夹", "导出数据表", nullptr},
    {ClientDecorator::SANSHAREFOLDERTEST, "扫描共享文件夹", "测试共享文件夹", nullptr},
    {ClientDecorator::SANSHAREFOLDERDELE, "扫描共享文件夹", "删除共享文件夹", nullptr},
};

// The pointer leads into the constant table and stays valid for the whole run. A value of -1 finds
// nothing, because the enum starts at 0.
const OperationText* findOperation(int value) {
    for (const OperationText& entry : kOperations) {
        if (entry.method == value) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

ClientDecorator::ClientDecorator(QObject* parent, const QString& databaseFolder) : QObject(parent) {
    for (const OperationText& entry : kOperations) {
        OperationRecord record;
        record.category = QString::fromUtf8(entry.category);
        record.operation = QString::fromUtf8(entry.operation);
        operations.insert(entry.method, record);
    }
    firmwareTypeNames.insert(0, QStringLiteral("应用服务"));
    firmwareTypeNames.insert(1, QStringLiteral("打印固件"));
    firmwareTypeNames.insert(2, QStringLiteral("接口协议"));
    // The default path is derived from the application object, which must therefore exist before
    // this constructor runs.
    const QString folder = databaseFolder.isEmpty()
                               ? QCoreApplication::applicationDirPath() + QStringLiteral("/../data/database")
                               : databaseFolder;
    userLogDatabase = std::make_unique<LocalDatabase>(folder + QStringLiteral("/userlog.db"));
    printLogDatabase = std::make_unique<LocalDatabase>(folder + QStringLiteral("/printlog.db"));
}

// Defined here because the header only declares LocalDatabase, and unique_ptr needs the complete
// type to delete it.
ClientDecorator::~ClientDecorator() {
    printLogDatabase.reset();
    userLogDatabase.reset();
}

// "login" becomes "LOGIN" and gives 0, which is a valid value, so failure is reported as -1, a key
// the operations map does not hold.
int ClientDecorator::methodValue(const char* name) const {
    const QByteArray key = QString::fromUtf8(name).toUpper().toLatin1();
    bool ok = false;
    const int value = QMetaEnum::fromType<MethodEnum>().keyToValue(key.constData(), &ok);
    return ok ? value : -1;
}

// An unknown name gives a record with empty texts, not an error. The user, token and MAC stay
// empty here, since record fills them anew for each call.
OperationRecord ClientDecorator::operationInfo(const char* name) const {
    const OperationRecord entry = operations.value(methodValue(name));
    OperationRecord record;
    record.category = entry.category;
    record.operation = entry.operation;
    record.failuresOnly = entry.failuresOnly;
    return record;
}

QString ClientDecorator::detailText(const char* name, QString detail) const {
    const OperationText* entry = findOperation(methodValue(name));
    if (entry == nullptr || entry->label == nullptr) {
        return detail;
    }
    return QString::fromUtf8(entry->label) + detail;
}

// For example, record("login", 0, "admin") writes the category 登录管理 and the event "登录: 用户名:
// admin".
int ClientDecorator::record(const char* name, const int& resultCode, QString detail) {
    OperationRecord info = operationInfo(name);
    // Read at the moment of the call: without a context the user name and token stay empty, so a
    // logout has to be recorded while its context still exists.
    if (const QSharedPointer<LoginContext> context = processLoginContext()) {
        info.userName = context->userName();
        info.token = context->token();
        info.deviceMac = context->deviceMac();
    }
    detail = detailText(name, detail);
    if (info.failuresOnly && resultCode == 0) {
        return -2;
    }
    return addUserLog(info, resultCode, detail);
}

int ClientDecorator::addUserLog(const OperationRecord& info, const int& resultCode, QString detail) {
    UserLogRecord entry;
    // Local time, not UTC, which is why the Time rule shows local rows without converting them.
    entry.oper_time = QDateTime::currentDateTime();
    entry.user_name = info.userName;
    entry.event_type = info.category;
    entry.result_code = static_cast<qint64>(resultCode);
    entry.device_mac = info.deviceMac;
    entry.event = info.operation;
    // A blank detail leaves the operation's name alone. A label counts as detail, so a login with
    // an empty detail still ends in "用户名: ".
    if (!detail.trimmed().isEmpty()) {
        entry.event += QStringLiteral(": ") + info.remark.trimmed() + detail;
    }
    return userLogDatabase->addUserLog(entry, info.token);
}

int ClientDecorator::queryUserLog(QString query, QString& result) {
    return userLogDatabase->queryLogByType(query, result);
}

int ClientDecorator::queryPrintLog(QString query, QString& result) {
    return printLogDatabase->queryLogByType(query, result);
}
