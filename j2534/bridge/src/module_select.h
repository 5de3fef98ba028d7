// The text tests by which the bridge picks a VCI module from the D-PDU module list.
#pragma once
#include <cstdint>
#include <string>

namespace ptb {

bool ContainsNoCase(const std::string& haystack, const std::string& needle);
// '|'-separated alternatives, blanks around each ignored; an empty pattern matches all.
bool MatchesDeviceNamePattern(const std::string& text, const std::string& pattern);

struct ModuleScore {
    int32_t score = 0;
    bool looksMarrow = false, serial = false, conn = false;
    bool connUsb = false, connIp = false, connWifi = false, j2534std = false;
};
ModuleScore ScoreModule(const std::string& name, const std::string& info);

} // namespace ptb
