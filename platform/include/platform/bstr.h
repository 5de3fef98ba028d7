// OLE Automation strings (BSTR) as the toolkit's wide interface texts: counted UTF-16 whose
// length (in bytes) stands in the four bytes before the text, always NUL-terminated. A null
// BSTR is the empty text.
#pragma once
#include <cstdint>

namespace plat {

using BSTR = char16_t*;

// A new BSTR with `length` characters copied from `text` (null: left zero); null when the
// memory cannot be had.
BSTR sysAllocStringLen(const char16_t* text, uint32_t length);
BSTR sysAllocString(const char16_t* text);
void sysFreeString(BSTR text);
// Characters in the text; 0 for a null BSTR.
uint32_t sysStringLen(const char16_t* text);

} // namespace plat
