// A USB printer's IEEE 1284 device ID, as the CUPS side channel hands it over (at most 2048 bytes),
// read for the print mode ("MOD:") and the printer state ("PSTS:").
#include "PrintMode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kDeviceIdCapacity)) {
        return 0;
    }
    const std::string deviceId(reinterpret_cast<const char*>(data), size);
    const int mode = static_cast<int>(printModeFromDeviceId(deviceId));
    const int state = static_cast<int>(printerStateFromDeviceId(deviceId));
    if (mode < 0 || mode > 2 || state < -1 || state > 1) {
        std::abort();
    }
    return 0;
}
