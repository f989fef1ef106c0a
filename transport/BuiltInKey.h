#pragma once

#include <array>
#include <cstdint>

namespace qv {

// The SM4 key that every printer of the system holds for its command channel, and the one the
// filter, the windowed programs and printer-sim use unless a site's settings name another.
inline constexpr std::array<std::uint8_t, 16> kBuiltInKey = {0x3a, 0x7e, 0x01, 0xc4, 0x5e, 0x92, 0xe8, 0x0f,
                                                             0x66, 0xd1, 0x2c, 0x9a, 0xb7, 0x40, 0xf5, 0x18};

} // namespace qv
