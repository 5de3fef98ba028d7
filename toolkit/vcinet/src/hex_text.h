// Bytes as upper-case hexadecimal text, two characters a byte, and back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace podlink {

std::string hexText(const uint8_t* bytes, size_t length);
inline std::string hexText(std::string_view text) {
    return hexText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
// Reads pairs of upper-case hex digits up to the first pair that is not one.
std::string fromHexText(std::string_view hex);
// Whether a pair of the text, read from its end, is the byte 0D or 0A.
bool hexHoldsLineBreak(std::string_view hex);

} // namespace podlink
