// A job's first block, searched for the PJL paper name. The block is copied to a buffer of exactly
// its size so that AddressSanitizer sees any read past its end.
#include "PjlPaper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> block(data, data + size);
    const std::string paper = findPjlPaperName(block.data(), block.size());

    // The name is a piece of the block, short and on one line.
    if (paper.size() > kMaxPjlPaperName) {
        std::abort();
    }
    for (const char c : paper) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            std::abort();
        }
    }
    if (!paper.empty() && std::string(block.begin(), block.end()).find(paper) == std::string::npos) {
        std::abort();
    }
    return 0;
}
