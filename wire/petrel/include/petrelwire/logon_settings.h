// The logon settings of the Petrel and Condor slaves, which the slave firmware fixes and both
// ends must hold alike: the 128-bit logon key, the request word of the enter-diagnosis request
// and the guard word of the slave boot. They live in a file of the application-data folder that
// only its owner may read or write:
//
//   # comment
//   LogonKey=000102030405060708090A0B0C0D0E0F    32 hexadecimal digits, required
//   EnterDiagWord=0x1D4E                          optional, kDefaultEnterDiagWord
//   BootGuardWord=0x4B53A55A                      optional, slwire::kBootGuardWord
//
// Names are compared without regard to case; blanks around names and values are dropped. The
// values are never traced, logged or shown: a reason names the file and the line, never a value.
#pragma once
#include <cstdint>
#include <string>

namespace petrelwire {

constexpr const char* kLogonSettingsFileName = "slavelink.keys";
constexpr uint16_t kDefaultEnterDiagWord = 0x1D4E;
// A settings file holds at most this many bytes.
constexpr unsigned kLogonSettingsMaxBytes = 4096;

struct LogonSettings {
    uint8_t key[16];
    uint16_t enterDiagWord;
    uint32_t bootGuardWord;
};

enum class LogonSettingsResult {
    Ok,
    Missing,    // no such file
    Exposed,    // another user may read or write it, or it is not the user's own
    Unreadable, // not a plain file, or it cannot be read
    Malformed,  // a bad line, a value out of range, no LogonKey, too long
};

// The settings file of this machine: kLogonSettingsFileName in the application-data folder.
std::string logonSettingsPath();
// Reads the file; on anything but Ok `out` is untouched and `why` says what is wrong.
LogonSettingsResult loadLogonSettings(const std::string& path, LogonSettings& out,
                                      std::string& why);
// Clears the key of a record that is no longer needed.
void forgetLogonSettings(LogonSettings& settings);

} // namespace petrelwire
