// The toolkit's narrow texts are Windows-1252; the GUIs show them as QString. Every conversion
// between the two goes through the toolkit's wide string (C_StringW), so both sides agree on
// the code page (0x80 is the euro sign, not a control character as in Latin-1).
#pragma once
#include "tkcommon/c_string.h"

#include <QString>

namespace gui {

QString ToQString(const tk::C_String& text);
QString ToQString(const char* text); // null gives the empty text
// Characters that Windows-1252 cannot hold become '?'.
tk::C_String ToCString(const QString& text);

} // namespace gui
