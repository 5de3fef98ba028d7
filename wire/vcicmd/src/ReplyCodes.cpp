/*
 * Turns numeric reply codes into fixed English texts. replyCodeText searches the table and reports
 * an unknown code as nullptr, while replyText builds on it and has a sentence for that case too.
 * The table is constant, so neither function changes any state.
 */
#include "vcicmd/ReplyCodes.h"

#include <cstdio>

namespace vcicmd {

namespace {

// The text points at a string literal, so a pointer taken from a row stays valid for the whole run
// of the program.
struct CodeText {
    int code;
    const char* text;
};

// The hundreds group the rows: 1xx texts report success, some with a warning or notice, 2xx texts
// are errors that begin with "CSD:", and 3xx texts begin with "DLL:". Each code may stand here
// once only, because the search stops at the first match and a second row would stay hidden. The
// numbers have gaps, so a code cannot serve as an index.
const CodeText kTexts[] = {
    {100, "CSD successful:"},
    {110, "CSD successful: warning: device may be defective"},
    {120, "CSD successful; warning: WLAN AdHoc Quality"},
    {130, "CSD successful; warning: File list hidden"},
    {150, "CSD successful: warning: Power loss imminent"},
    {151, "CSD successful: warning: Reset or shutdown pending"},
    {152, "CSD successful: warning: user application ended unexpectedly (Status set to "
          "reserved)"},
    {160, "CSD successful: notice: user process ready"},
    {162, "CSD successful: notice: new bus wakeup data received"},
    {180, "CSD successful: connection closed"},
    {185, "CSD successful: update need time and cut the connection"},
    {200, "CSD: General error"},
    {201, "CSD: Unknown Error"},
    {202, "CSD: Wrong number of parameters"},
    {203, "CSD: Invalid parameter"},
    {204, "CSD: Unknown Command"},
    {205, "CSD: Out of memory"},
    {206, "CSD: Configuration error"},
    {210, "CSD: Device in use by another client"},
    {211, "CSD: Device has not been reserved"},
    {220, "CSD: Device busy; an application is currently executing"},
    {221, "CSD: Device is not busy"},
    {222, "CSD: Device locked"},
    {223, "CSD: Device not currently in use"},
    {240, "CSD: Insufficient space to store file"},
    {241, "CSD: Malformed file data; incorrect line length or data includes out of range "
          "characters"},
    {242, "CSD: File or directory not found"},
    {243, "CSD: Directory not empty"},
    {244, "CSD: Permission denied"},
    {245, "CSD: Directory already exist"},
    {246, "CSD: Invalid entity"},
    {247, "CSD: Invalid hash value"},
    {250, "CSD: Wrong file format"},
    {255, "CSD: Language not installed"},
    {256, "CSD: Language defect"},
    {257, "CSD: PIC communication error"},
    {260, "CSD: Operation not supported by unit"},
    {261, "CSD: Resource busy"},
    {262, "CSD: No or unsupported WLAN card"},
    {270, "CSD: Unable to establish connection: too many open connections"},
    {271, "CSD: RESERVED"},
    {272, "CSD: Connection not allowed, LAN cable is plugged"},
    {280, "CSD: External power required"},
    {290, "CSD: Authorization failure"},
    {292, "CSD: Connection type not allowed to execute this command"},
    {300, "DLL: General error"},
    {301, "DLL: Wrong parameter list"},
    {302, "DLL: Can't allocate memory"},
    {303, "DLL: No expected response from VCI"},
    {304, "DLL: Creation of new connection not allowed"},
    {305, "DLL: Can't create new connection or connection is missing"},
    {306, "DLL: Can't locate VCI via TCP/IP"},
    {307, "DLL: File not found"},
    {308, "DLL: Socket Communication Error"},
    {309, "DLL: Socket mutex timeout"},
    {310, "DLL: Socket mutex abandon"},
    {311, "DLL: Error during measuring PIC voltage"},
    {312, "DLL: Can't create output file"},
    {313, "DLL: Wrong serial number during connect"},
    {314, "DLL: Special code for directory not found (CSDd send only both "
          "VCI_CS_ERROR_FNF_DNF)"},
    {315, "DLL: Welcome message is missing, no answer from CSD"},
};

} // namespace

// The result is nullptr for a code without a row, which a caller has to test before using it as a
// string. The pointer belongs to the table and must not be freed.
const char* replyCodeText(int code) {
    for (const CodeText& t : kTexts)
        if (t.code == code) return t.text;
    return nullptr;
}

std::string replyText(int code) {
    // A null pointer must not reach the std::string constructor, hence the test in the condition.
    if (const char* t = replyCodeText(code)) return t;
    char buf[64];
    // The fixed words take 32 characters and a 32-bit int at most 11, so 64 bytes hold the
    // sentence with its NUL.
    snprintf(buf, sizeof buf, "Response code %d not found in list", code);
    return buf;
}

} // namespace vcicmd
