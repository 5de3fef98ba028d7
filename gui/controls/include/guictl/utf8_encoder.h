// The GUIs' one encoder from UTF-16 to UTF-8 for the files they write: a surrogate pair becomes
// its four-byte sequence, a surrogate without its partner U+FFFD (EF BF BD), so what is written
// is always well-formed UTF-8, whatever the text held.
#pragma once
#include <QString>

#include <cstddef>
#include <string>

namespace gui {

void AppendUtf8(std::string& out, const char16_t* text, size_t length);
std::string ToUtf8(const QString& text);

} // namespace gui
