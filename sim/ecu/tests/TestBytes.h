// Byte helpers of the simulated ECU's tests: golden frames are written as hex text.
#pragma once
#include "canbus/CanFrame.h"
#include "simecu/TpResult.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace simecu::test {

// A millisecond on the responders' microsecond clocks.
constexpr uint64_t kMs = 1000;

using Bytes = std::vector<uint8_t>;

// "02 3E 00" -> {0x02, 0x3E, 0x00}; bad text gives an empty vector.
inline Bytes hex(std::string_view s) {
    Bytes out;
    int hi = -1;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            continue;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(uint8_t(hi << 4 | d));
            hi = -1;
        }
    }
    return out;
}

inline std::string text(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}
inline std::string text(const Bytes& b) {
    return text(b.data(), b.size());
}

// 0, 1, 2, ... n-1 (mod 256).
inline Bytes counting(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline canbus::CanFrame frame(uint32_t id, const Bytes& data, bool extended = false) {
    return canbus::makeCanFrame(id, data.data(), uint8_t(data.size()),
                                extended ? canbus::kCanFlagExtended : 0);
}

// "7E8#02 7E 00 CC ..." for failure messages.
inline std::string describe(const canbus::CanFrame& f) {
    char b[16];
    std::snprintf(b, sizeof b, f.extended() ? "%08X#" : "%03X#", f.id);
    return b + text(f.data, f.payloadLen());
}

} // namespace simecu::test

namespace simecu {
inline void PrintTo(TpResult r, std::ostream* os) {
    *os << tpResultText(r);
}
} // namespace simecu

namespace canbus {
inline void PrintTo(const CanFrame& f, std::ostream* os) {
    *os << simecu::test::describe(f);
}
} // namespace canbus
