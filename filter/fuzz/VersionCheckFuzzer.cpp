// The printer's SERVER version text, which decides between the in-band and the TCP print path.
#include "VersionCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string version(reinterpret_cast<const char*>(data), size);
    const int older = checkSystemVersion(version);
    // A text that passes may not carry a line break into the log lines that show it.
    if (older != 0 && older != 1) {
        std::abort();
    }
    if (older == 0 && version.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    return 0;
}
