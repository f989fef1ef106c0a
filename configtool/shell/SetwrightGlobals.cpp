/*
 * Gives the process-wide values their starting state; the idle lock's 600000 ms is ten minutes.
 */
#include "SetwrightGlobals.h"

int idleLockInterval = 600000;
int minPasswordLength = 8;
int maxPasswordLength = 20;
QString serverVersionText;
QString firmwareVersionText;
QString apiVersionText;
QString protocolVersion;
QString missingValueText = QStringLiteral("-");
std::string networkSettingFunctionName = "factoryNetworkSetting";
