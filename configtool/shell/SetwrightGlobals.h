#pragma once

#include <QString>

#include <string>

// Setwright's process-wide values. Only the GUI thread reads and writes them.

// The idle lock: how long after the last printer operation the login dialog comes back.
extern int idleLockInterval;
// Bounds of a new password's length.
extern int minPasswordLength;
extern int maxPasswordLength;
// The printer's module versions from the last successful version query.
extern QString serverVersionText;
extern QString firmwareVersionText;
extern QString apiVersionText;
// The protocol the pages speak with the printer; "2.0.0" enables the protocol 2.0 calls.
extern QString protocolVersion;
// What the print log shows for a duplex or colour value without a name.
extern QString missingValueText;
// The factory function of the firewall rule dialog.
extern std::string networkSettingFunctionName;

constexpr const char* kProtocolVersion2 = "2.0.0";
