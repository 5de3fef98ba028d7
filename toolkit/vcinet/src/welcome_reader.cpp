#include "welcome_reader.h"

#include "vcicmd/Welcome.h"

#include <cstdio>

namespace podlink {

WelcomeFields readWelcome(std::string_view line) {
    vcicmd::Welcome w;
    vcicmd::parseWelcome(line, w);
    WelcomeFields out;
    out.fieldsRead = w.fieldsRead;
    out.code = w.code;
    out.medium = w.fieldsRead >= 2 ? w.mediumId : 0;
    out.number = w.logicalNumber;
    // Keeps at most six characters; a longer serial is cut, not refused.
    std::snprintf(out.serial, sizeof out.serial, "%.6s", w.serial.c_str());
    out.state = w.state;
    std::snprintf(out.text, sizeof out.text, "%.6s", w.text.c_str());
    // A line of six fields or fewer gets the default board code.
    out.boardCode = w.fieldsRead >= 7 ? w.boardCode : kDefaultBoardCode;
    return out;
}

} // namespace podlink
