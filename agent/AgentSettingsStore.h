#pragma once

#include <QString>

// Where the agent keeps its settings: <program folder>/../data/database/settings.db unless a test
// points it elsewhere.
QString agentSettingsDatabase();
void setAgentSettingsDatabase(const QString& path);

class QWidget;
// Writes one row of tbl_settings; false when it failed.
bool saveAgentSetting(const QString& key, const QString& value, const QString& group);
// Tells the user that a setting was not stored (a box parented to parent). A page puts its switch
// back to what is stored first: the box stands beside the value in force, not the one refused.
void tellAgentSettingNotSaved(QWidget* parent);
