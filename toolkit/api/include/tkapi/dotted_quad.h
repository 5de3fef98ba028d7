// Address texts of the device record: four decimal parts, the first in the top byte.
#pragma once
#include <cstdint>

namespace tk {

// 0 for a text that is not four parts of digits. A part has no range limit (it adds into the
// bytes above its own, modulo 2^32) and an empty part counts as 0.
uint32_t TkParseDottedQuad(const char* text);
// "%d.%d.%d.%d" of the four bytes, or an empty text for 0; out holds at least 16 bytes.
void TkFormatDottedQuad(uint32_t address, char* out, int size);

} // namespace tk
