// The printer's "firewall" table text, as exportTableData returns it, read for the print mode.
// Whatever its shape, the answer is one of the three modes and nothing is thrown.
#include "PrintMode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string table(reinterpret_cast<const char*>(data), size);
    const int mode = static_cast<int>(getMode_Net(table));
    if (mode < 0 || mode > 2) {
        std::abort();
    }
    return 0;
}
