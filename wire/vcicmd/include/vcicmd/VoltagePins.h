// The pin names of "PM GETVOLTAGE", by index as the engine numbers them.
#pragma once
#include <cstddef>
#include <string_view>

namespace vcicmd {

constexpr size_t kVoltagePinCount = 16;
inline constexpr const char* kVoltagePinNames[kVoltagePinCount] = {
    "KLINE1", "KLINE2", "OBD6", "OBD8", "OBD9", "OBD12", "OBD14", "ERROR",
    "OBD16",  "ID1",    "ID2",  "VEXT", "VIB",  "VPRG",  "TEMP",  "BAT_CC"};

// The index of a pin name (upper case, as sent), -1 for any other word.
inline int voltagePinIndex(std::string_view name) {
    for (size_t i = 0; i < kVoltagePinCount; ++i)
        if (name == kVoltagePinNames[i]) return int(i);
    return -1;
}

} // namespace vcicmd
