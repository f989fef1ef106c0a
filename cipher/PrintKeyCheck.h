#ifndef PELLORAN_PRINTKEYCHECK_H
#define PELLORAN_PRINTKEYCHECK_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The print key that a printer hands out in its security settings: SM4-ECB/PKCS#7 encrypted under
// the built-in key ("key"), with the encryption of eight zero bytes under the print key itself as
// proof ("checkValue"). The filter and the agent unwrap it with this one function.
namespace pelloran {

// How many bytes the check value's plaintext has (all zero).
constexpr std::size_t kPrintKeyCheckPlainLength = 8;

// Decrypts wrapped (already Base64-decoded) with the 16-byte builtinKey and proves the result with
// check. True only when wrapped is whole blocks, its padding is intact, what remains holds a whole
// 16-byte key, and the first block of check equals the check plaintext encrypted under that key's
// first 16 bytes; key then receives the unwrapped bytes (its size is the key's length). On false key
// is left as it was. No intermediate plaintext outlives the call.
bool unwrapPrintKey(const std::uint8_t* builtinKey, const std::uint8_t* wrapped, std::size_t wrappedLength,
                    const std::uint8_t* check, std::size_t checkLength, std::vector<std::uint8_t>& key);

} // namespace pelloran

#endif
