#ifndef QMVMON_JOBTICKET_H
#define QMVMON_JOBTICKET_H

#include <pugixml.hpp>

#include <cstdint>
#include <string>

// Connection kinds named in the ticket's PrintServer element.
extern const char* const kPrintServerUsb;     // "USB打印"
extern const char* const kPrintServerNetwork; // "网络打印"

// A pugixml writer that collects the serialised document in a string.
class xml_string_writer : public pugi::xml_writer {
public:
    std::string result;

    void write(const void* data, size_t size) override;
};

// The XML job ticket sent with finishJobData: one Attribute element with 24 children describing the
// job, its user and this computer. copies, user, jobId and title are the CUPS arguments, printServer
// one of the two kinds above, port the port to report, printerName the queue name, driverName
// PRINTER_MAKE_AND_MODEL (may be empty), paperName the job's PJL paper name (may be empty), options
// the CUPS options argument unparsed. processedSize counts the job bytes read so far.
std::string buildJobTicket(int64_t processedSize, const std::string& copies, const std::string& user,
                           const std::string& jobId, const std::string& title, const std::string& printServer,
                           int port, const std::string& printerName, const std::string& driverName,
                           const std::string& paperName, const std::string& options);

// The ticket's IPAddr text for a getLocalAddress result and the texts it found.
std::string localAddressText(int lookupResult, const std::string& ip, const std::string& mac);

#endif
