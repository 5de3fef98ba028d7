/*
 * Escapes ampersands and angle brackets and replaces characters that XML 1.0 does not allow with
 * blanks, using one template for narrow and wide text; null gives an empty string.
 */
#include "tkcommon/xml_escape.h"

namespace tk {
namespace {

template <class Ch> bool isBlanked(Ch c) {
    const uint32_t u = uint32_t(std::make_unsigned_t<Ch>(c));
    if (u < 0x20) return u != '\t' && u != '\n' && u != '\r';
    // These two values apply to 16-bit units; a narrow byte cannot hold them.
    return sizeof(Ch) == 2 && (u == 0xFFFE || u == 0xFFFF);
}

template <class Ch> TkBasicString<Ch> escape(const Ch* text) {
    TkBasicString<Ch> out;
    if (!text) return out;
    for (const Ch* p = text; *p; ++p) {
        if (*p == Ch('&'))
            out.Append(static_cast<const char*>("&amp;"));
        else if (*p == Ch('<'))
            out.Append(static_cast<const char*>("&lt;"));
        else if (*p == Ch('>'))
            out.Append(static_cast<const char*>("&gt;"));
        else if (isBlanked(*p))
            out.Append(Ch(' '));
        else
            out.Append(*p);
    }
    return out;
}

} // namespace

C_String TkXmlEscape(const char* text) {
    return escape(text);
}

C_StringW TkXmlEscape(const char16_t* text) {
    return escape(text);
}

} // namespace tk
