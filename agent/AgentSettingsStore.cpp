/*
 * Holds the path of the agent's settings database behind a mutex and writes single rows to it. A
 * save asks for the path and opens a LocalDatabase of its own, so a new path counts from the next
 * save on. A failed save is logged and returned as false; showing the message box is left to the
 * caller.
 */
#include "AgentSettingsStore.h"

#include "LocalDatabase.h"
#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>

namespace {
QMutex pathLock;
QString overridePath;
} // namespace

QString agentSettingsDatabase() {
    QMutexLocker locker(&pathLock);
    // An empty override stands for the default file, so setting an empty path brings the default
    // back.
    return overridePath.isEmpty() ? localDatabaseFile(QStringLiteral("settings.db")) : overridePath;
}

void setAgentSettingsDatabase(const QString& path) {
    QMutexLocker locker(&pathLock);
    overridePath = path;
}

bool saveAgentSetting(const QString& key, const QString& value, const QString& group) {
    LocalDatabase database(agentSettingsDatabase());
    // A negative result means the row was not stored.
    if (database.addSetting(SettingRecord{key, value, group}) >= 0) {
        return true;
    }
    qDebug() << "agent settings: cannot store" << key;
    return false;
}

void tellAgentSettingNotSaved(QWidget* parent) {
    qv::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.parent = parent;
    request.title = QCoreApplication::translate("AgentSettings", "提示");
    request.text = QCoreApplication::translate("AgentSettings", "配置失败！");
    request.buttons << QCoreApplication::translate("AgentSettings", "确定");
    qv::MessageBoxes::show(request);
}
