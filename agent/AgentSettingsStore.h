#pragma once

#include <QString>

// Where the agent keeps its settings: <program folder>/../data/database/settings.db unless a test
// points it elsewhere.
QString agentSettingsDatabase();
void setAgentSettingsDatabase(const QString& path);

class QWidget;
// Writes one row of tbl_settings; false when it failed, which is told to the user (a box parented to
// parent) when report is set.
bool saveAgentSetting(QWidget* parent, const QString& key, const QString& value, const QString& group,
                      bool report = true);
