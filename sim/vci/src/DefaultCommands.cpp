/*
 * Supplies constant tables of canned replies and resting voltages, built on the first call and
 * then shared by reference.
 */
#include "DefaultCommands.h"

namespace simvci {

const std::vector<CommandRow>& defaultCommandRows() {
    // A function-local static is initialised once, even with several threads calling, and the
    // returned reference stays valid while the program runs. In the wake-up row, 560 hex digits
    // are 280 bytes: 100 of header and ten records of 18.
    static const std::vector<CommandRow> rows = {
        {"CONN KEEPALIVE", ""},
        {"CONN RESETSTATUS", ""},
        {"CONN GETSTATUS", "BUSY_ONLINE PDUFW"},
        {"CONN READINFO", "simulated VCI"},
        {"WLAN GETLINKSTATUS", "0"},
        {"WLAN GETMACADDR", "020000123456"},
        {"SYSTEM SHOWSYMBOL", ""},
        {"SYSTEM SHOWPICTURE", ""},
        {"SYSTEM SHOWTEXT", ""},
        {"SYSTEM SHOWPROGRESSBAR", ""},
        {"SYSTEM CLEARSCREEN", ""},
        {"SYSTEM TESTDISPLAY", ""},
        {"SYSTEM SETBUZZER", ""},
        {"SYSTEM SETLED", ""},
        {"SYSTEM GETSERIALNUMBER", "123456"},
        {"SYSTEM GETFLAG", "0"},
        {"SYSTEM GETLANGUAGE", "EN"},
        {"PM WATCHDOG", ""},
        {"PM RESET", ""},
        {"PM POWERDOWN", ""},
        // No wake-up record: a 100-byte header and ten empty records, as hex digits.
        {"PM WAKEUPDATA", std::string(560, '0') + " 0"},
        {"FILE VERIFY", ""},
        {"FILE CHDIR", ""},
        {"UTASK STOP", ""},
    };
    return rows;
}

// Values are in millivolts, so 12000 is 12 V. The names are string literals, so their pointers
// stay valid in copies.
const std::vector<std::pair<const char*, long>>& defaultVoltagesMv() {
    static const std::vector<std::pair<const char*, long>> v = {
        {"OBD16", 12000}, {"OBD8", 0}, {"ID1", 2000}, {"ID2", 2000}, {"VPRG", 0}};
    return v;
}

} // namespace simvci
