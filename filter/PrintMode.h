#ifndef QMVMON_PRINTMODE_H
#define QMVMON_PRINTMODE_H

#include <string>

// How the printer wants its jobs: STANDARD over the secured RPC, COMPAT and FORWARD copied through
// unchanged. The names are also the texts a printer reports after "MOD:" in its device ID.
enum class PrintMode : int { STANDARD = 0, COMPAT = 1, FORWARD = 2 };

// getMode_USB's result when the side channel gives no device ID.
constexpr int kPrintModeUnreadable = -1;

// A USB printer's readiness as its device ID reports it after "PSTS:".
enum class UsbPrinterState : int { ONLINE = 0, OFFLINE = 1, UNKNOWN = -1, NO_DEVICE_ID = -2 };

// Largest device ID asked for over the side channel.
constexpr int kDeviceIdCapacity = 2048;

// The mode from the printer's "firewall" table: the first rule with protocol "RAW" on local port 9100
// gives COMPAT, on 9101 FORWARD; anything else, text that is not such a table included, STANDARD.
// Writes one line naming the outcome.
PrintMode getMode_Net(const std::string& tableJson);

// The mode from the device ID of the job's USB printer (CUPS side channel): a PrintMode value as int,
// or kPrintModeUnreadable.
int getMode_USB();

// The printer's readiness from the same device ID.
UsbPrinterState getPrinterStatus();

// The parsing halves of the two above, on a device ID already read.
PrintMode printModeFromDeviceId(const std::string& deviceId);
UsbPrinterState printerStateFromDeviceId(const std::string& deviceId);

#endif
