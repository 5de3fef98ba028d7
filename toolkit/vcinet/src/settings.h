// The library's settings file: switches for trace, ping, timing and discovery, and per command a
// reply that is given instead of sending the command (simulated VCIs). Looked up by one text that
// names section and key: "SETTING TIMEOUT_CSD", or a command line "CONN ATTACH A B".
#pragma once
#include "connection.h"

#include <string>
#include <string_view>

namespace podlink {

// Podlink.ini beside the library; else toolkit.ini in the toolkit's application-data folder
// when it exists there; else toolkit.ini beside the library. Chosen at the first lookup.
std::string settingsPath();

// A plain setting: the value is copied when it is shorter than size, else the buffer is emptied.
// A missing key reads "0". Found whenever the file could be read.
bool readSetting(std::string_view sectionAndKey, char* buffer, size_t size);
// The value ("0" when missing or unreadable).
std::string settingText(std::string_view sectionAndKey);
// The value as a decimal number (0 for a text that is not one).
long settingNumber(std::string_view sectionAndKey);

// A simulated reply for a command line: a value of three digits (the first 1 to 9), optionally a
// blank and a text. Sets the record's code and copies the text (from its fifth character) when it
// is shorter than size, else empties the buffer.
bool simulatedReply(VciConnection& rec, std::string_view commandLine, char* buffer, int size);

// Values read once per process: the trace switches and a few timings. Tests start afresh.
struct ProcessSettings {
    bool traceOn = false;
    bool comm = true;
    bool function = false;
    bool callback = false;
    bool buffer = false;
    bool multicast = false;
    bool multicastDetail = false;
    bool module = false;
    bool time = false;
};
ProcessSettings processSettings(); // a copy: threads read it while the first reads the file

// For tests: another settings file, and every once-per-process value read again.
void setSettingsPathForTests(const std::string& path);
void resetProcessState();

} // namespace podlink
