/*
 * Converts between the toolkit's strings and QString, passing through its wide string in both
 * directions; a null char pointer gives a null QString.
 */
#include "guictl/tk_text.h"

namespace gui {

QString ToQString(const tk::C_String& text) {
    const tk::C_StringW wide(text.GetData());
    return QString::fromUtf16(wide.GetData(), wide.GetLength());
}

QString ToQString(const char* text) {
    return text ? ToQString(tk::C_String(text)) : QString();
}

tk::C_String ToCString(const QString& text) {
    const tk::C_StringW wide(reinterpret_cast<const char16_t*>(text.utf16()));
    return tk::C_String(wide.GetData());
}

} // namespace gui
