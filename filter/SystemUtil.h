#ifndef QMVMON_SYSTEMUTIL_H
#define QMVMON_SYSTEMUTIL_H

#include "SystemService.h"

#include <memory>
#include <string>

// The printer's module versions and tables over the system service, and the choice between the
// TCP and the in-band print channels by the SERVER version. Methods return the printer's result
// code (kMissingResponse when the reply carries no answer); a failed call itself throws.
class SystemUtil {
public:
    // Any client of the system service: the system's deadline-bounded one in the filter.
    using Client = qv::rpc::SystemServerIf;

    explicit SystemUtil(std::shared_ptr<Client> client) : client(std::move(client)) {}

    // Asks for the API, SERVER and FIRMWARE versions and keeps them. A successful reply that lacks
    // one of them throws std::out_of_range ("map::at"), keeping the versions found before it.
    int getVersion();
    std::string getApiVersion() const { return apiVersion; }
    std::string getServerVersion() const { return serverVersion; }
    std::string getFirmwareVersion() const { return firmwareVersion; }

    // On success writes the table's JSON text into tableData; otherwise leaves it as it was.
    int exportTableData(const std::string& token, const std::string& dataType, std::string& tableData);

    // 1 when the kept SERVER version is not of the form name-X.Y.Z-build or lies below 2.0.0 (the
    // printer takes jobs over two TCP channels), 0 otherwise (in-band).
    int checkSystemVersion() const;

private:
    std::shared_ptr<Client> client;
    std::string apiVersion;
    std::string serverVersion;
    std::string firmwareVersion;
};

#endif
