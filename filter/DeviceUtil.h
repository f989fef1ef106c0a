#ifndef QMVMON_DEVICEUTIL_H
#define QMVMON_DEVICEUTIL_H

#include "DeviceService.h"

#include <memory>
#include <string>
#include <vector>

// The printer's status and error list over the device service, the alert text of each printer
// error, and the device identity and information queries. RPC methods return the printer's
// result code (kMissingResponse when the reply carries no answer); a failed call itself throws, as
// the client does.
class DeviceUtil {
public:
    // Any client of the device service: the system's deadline-bounded one in the filter.
    using Client = qv::rpc::DeviceServerIf;

    DeviceUtil() = default;
    explicit DeviceUtil(std::shared_ptr<Client> client) : client(std::move(client)) {}

    // On success keeps the printer's status, its error list (whole, in the printer's order) and its
    // free-form error text.
    int getPrinterStatus(const std::string& token);

    // The Chinese alert text of one printer error value; values that are not a single listed error
    // (0, several bits at once, unknown bits) give the general text.
    static std::string alertText(int printerErrorCode);

    int getDeviceId(const std::string& token, std::string& deviceId);
    // Asks for the named keys; on success writes the device information JSON text.
    int getDeviceInfo(const std::string& token, const std::vector<std::string>& keys,
                      std::string& deviceInfo);
    // On success writes parsePageCount of the reply (-1 when the reply names no counter).
    int getPageCount(const std::string& token, int& pageCount);
    int getModelAndRunningMode(const std::string& token, std::string& deviceInfo);
    // On success writes parseSerialNumber of the reply: the printer's own identity.
    int getSerialNumber(const std::string& token, std::string& serialNumber);

    // The "pageCount" member of a device information object; -1 when the text has no such member,
    // is not a JSON object or holds no number that fits an int there (absent or null reads as 0).
    static int parsePageCount(const std::string& deviceInfo);
    // The "serialNumber" member of a device information object when it is text; "" otherwise.
    static std::string parseSerialNumber(const std::string& deviceInfo);

    qv::rpc::model::PrinterStatus::type printerStatus = static_cast<qv::rpc::model::PrinterStatus::type>(0);
    std::vector<qv::rpc::model::PrinterError::type> printerErrorCode;
    std::string customPrinterError;

private:
    std::shared_ptr<Client> client;
};

#endif
