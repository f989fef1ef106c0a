/*
 * Builds the XML ticket text that describes a print job. buildJobTicket looks up this computer's
 * address and name, reads the page, duplex, colour and collate choices from the CUPS options, and
 * gathers everything in one table of element names and values. Each value passes through xmlText
 * on its way into a pugixml tree, which is then serialised into an xml_string_writer. A last pass
 * over the serialised bytes rewrites carriage returns, so it has to stay behind the save.
 */
#include "JobTicket.h"

#include "CupsOptions.h"
#include "Utils.h"

#include <cstring>

const char* const kPrintServerUsb = "USB打印";
const char* const kPrintServerNetwork = "网络打印";

namespace {

// Text that XML 1.0 can carry: user texts may hold control characters or stray bytes, which would
// make the whole ticket ill-formed. Controls become blanks, broken UTF-8 becomes U+FFFD.
std::string xmlText(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        unsigned long codePoint = 0;
        const size_t length = wellFormedUtf8Length(text, pos, codePoint);
        if (length == 0) {
            // Only one byte is given up for a broken sequence, so scanning resumes at the very
            // next byte: "A", 0xFF, "B" becomes "A", U+FFFD, "B".
            safe += "\xEF\xBF\xBD";
            ++pos;
            continue;
        }
        // Tab, LF and CR are the only characters below 0x20 that XML 1.0 admits; U+FFFE and U+FFFF
        // are well-formed UTF-8 but barred from XML as well.
        const bool allowed = codePoint == 0x09 || codePoint == 0x0A || codePoint == 0x0D ||
                             (codePoint >= 0x20 && codePoint != 0xFFFE && codePoint != 0xFFFF);
        if (allowed) {
            safe.append(text, pos, length);
        } else {
            // One blank stands for the whole sequence, so the three bytes of U+FFFE shrink to one.
            safe += ' ';
        }
        pos += length;
    }
    return safe;
}

// A plain, case-sensitive substring test; an option that is absent (null) matches nothing.
bool contains(const char* value, const char* part) {
    return value != nullptr && std::strstr(value, part) != nullptr;
}

} // namespace

// Appends rather than assigns, because pugixml may hand over the document in several chunks; data
// carries no terminating zero, so size alone bounds it.
void xml_string_writer::write(const void* data, size_t size) {
    result.append(static_cast<const char*>(data), size);
}

std::string localAddressText(int lookupResult, const std::string& ip, const std::string& mac) {
    if (lookupResult != 0) {
        return "unknown";
    }
    if (!ip.empty() && !mac.empty()) {
        return ip + "/" + mac;
    }
    if (!ip.empty()) {
        return ip;
    }
    if (!mac.empty()) {
        return mac;
    }
    return "网卡未启用";
}

std::string buildJobTicket(int64_t processedSize, const std::string& copies, const std::string& user,
                           const std::string& jobId, const std::string& title, const std::string& printServer,
                           int port, const std::string& printerName, const std::string& driverName,
                           const std::string& paperName, const std::string& options) {
    pugi::xml_document doc;
    // The declaration has to be the document's first node; with one present, pugixml does not
    // write its own default, which would lack the encoding given here.
    pugi::xml_node declaration = doc.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";

    std::string ip;
    std::string mac;
    const int lookup = getLocalAddress(ip, mac);
    const std::string address = localAddressText(lookup, ip, mac);
    const std::string hostName = localHostName();

    const CupsOptions parsed(options);
    std::string paperSize;
    // The first source that exists decides: the PageSize option, then the job's PJL paper name,
    // then a fixed text. The option is tested for null only, so an empty value still wins over
    // paperName.
    if (const char* pageSize = parsed.get("PageSize")) {
        logLine("DEBUG: QMVMON PageSize: %s\n", oneLine(pageSize).c_str());
        paperSize = pageSize;
    } else if (!paperName.empty()) {
        paperSize = paperName;
    } else {
        paperSize = "自定义";
    }
    const char* duplexOption = parsed.get("Duplex");
    if (duplexOption != nullptr) {
        logLine("DEBUG: QMVMON Duplex: %s\n", oneLine(duplexOption).c_str());
    }
    // Both names are needed: "DuplexNoTumble" does not contain "DuplexTumble".
    const bool duplex = contains(duplexOption, "DuplexNoTumble") || contains(duplexOption, "DuplexTumble");
    const char* colorOption = parsed.get("ColorModel");
    if (colorOption != nullptr) {
        logLine("DEBUG: QMVMON ColorModel: %s\n", oneLine(colorOption).c_str());
    }
    const bool color = contains(colorOption, "RGB") || contains(colorOption, "CMYK");
    const char* collateOption = parsed.get("Collate");
    if (collateOption != nullptr) {
        logLine("DEBUG: QMVMON Collate: %s\n", oneLine(collateOption).c_str());
    }

    // The ticket's elements appear in the order of these rows; rows with an empty value still
    // produce an element.
    const std::string children[][2] = {
        {"UserID", user},
        {"CJobID", jobId},
        {"IPAddr", address},
        {"WorkGroup", ""},
        {"ComputerName", hostName},
        {"Domain", ""},
        {"DomainAccount", user},
        {"PrintServer", printServer},
        {"PrintServerAccount", ""},
        {"JPrinterName", printerName},
        {"DriverName", driverName},
        {"PortName", std::to_string(port)},
        {"FileName", title},
        {"PaperSize", paperSize},
        {"Pages", ""},
        {"Copies", copies},
        {"Duplex", duplex ? "1" : "0"},
        {"Color", color ? "1" : "0"},
        {"Collate", collateOption != nullptr ? "1" : "0"},
        {"ProcessedFileName", ""},
        {"ProcessedFileSize", std::to_string(processedSize)},
        {"ProcessedFileTime", currentDateTimeText()},
        {"CheckBit", ""},
        {"HostInterface", ""},
    };
    pugi::xml_node root = doc.append_child("Attribute");
    for (const auto& child : children) {
        root.append_child(child[0].c_str()).text().set(xmlText(child[1]).c_str());
    }

    xml_string_writer writer;
    // The no-empty-element flag writes <Domain></Domain> instead of <Domain/>.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_empty_element_tags, pugi::encoding_auto);
    // An XML reader turns a literal CR in character data into LF; as a reference it reads back as CR.
    // Only the texts can hold one: the raw format writes no line breaks of its own.
    std::string ticket;
    ticket.reserve(writer.result.size());
    for (const char c : writer.result) {
        // This cannot be done before the save: pugixml would escape the ampersand and write
        // "&amp;#13;".
        if (c == '\r') {
            ticket += "&#13;";
        } else {
            ticket += c;
        }
    }
    return ticket;
}
