// The escape of texts written into the toolkit's and the GUIs' XML files: "&", "<" and ">" as
// entities, and control characters other than tab, line feed and carriage return as blanks,
// since XML 1.0 has no place for them. The wide form also blanks U+FFFE and U+FFFF, which no
// XML document may hold either.
#pragma once
#include "tkcommon/c_string.h"

namespace tk {

C_String TkXmlEscape(const char* text);
C_StringW TkXmlEscape(const char16_t* text);

} // namespace tk
