// The welcome line the command server sends once, right after it accepted a connection:
// code, medium, logical number, serial number, state word, a short text and the board code.
#pragma once
#include <string>
#include <string_view>

namespace vcicmd {

// VciState: the state word of the welcome line and of discovery answers.
enum VciState : int {
    VCI_STATE_UNKNOWN = 0,
    VCI_STATE_AVAILABLE = 1,
    VCI_STATE_RESERVED = 2,
    VCI_STATE_BUSY_ONLINE = 3,
    VCI_STATE_BUSY_AUTORUN = 4,
    VCI_STATE_LOCKED = 5,
};
// Compared without regard to case; any other word is VCI_STATE_UNKNOWN.
int vciStateOf(std::string_view word);

// The board code of a welcome line with fewer than seven fields.
constexpr int kDefaultBoardCode = 25;

struct Welcome {
    int code = 0;
    std::string medium; // "LAN", "WLAN"
    int mediumId = 0;   // 1 LAN, 2 WLAN, 3 anything else
    int logicalNumber = 0;
    std::string serial; // six characters
    std::string stateWord;
    int state = VCI_STATE_UNKNOWN;
    std::string text; // three to six characters, kept as it is
    int boardCode = kDefaultBoardCode;
    int fieldsRead = 0; // a field that failed its check counts, its value stays empty or 0
};

// One welcome line (its LF may be there or not). Fields are read in order until one fails its
// check. True when at least the code was read.
bool parseWelcome(std::string_view line, Welcome& out);
// Whether the welcome lets the client in (code 100 to 199).
bool welcomeAccepts(const Welcome& w);

// "100 LAN 07 123456 available V12 40\n" from its fields.
std::string formatWelcome(int code, std::string_view medium, int logicalNumber,
                          std::string_view serial, std::string_view stateWord,
                          std::string_view text, int boardCode);

} // namespace vcicmd
