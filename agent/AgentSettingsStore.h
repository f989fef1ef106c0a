#pragma once

#include <QString>

// Where the agent keeps its settings: <program folder>/../data/database/settings.db unless a test
// points it elsewhere.
QString agentSettingsDatabase();
void setAgentSettingsDatabase(const QString& path);

// Writes one row of tbl_settings; on failure tells the user (parented to parent) and returns false.
class QWidget;
bool saveAgentSetting(QWidget* parent, const QString& key, const QString& value, const QString& group);
