// Control codes of the Quasar's channels as the engine builds them, for the road tests and the
// benchmark.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quasartest {

// The channel configuration of an ISO 15765 link: timing (Bs 1,000 ms, P2Max in 10 ms, P2Star
// 5,120 ms, Br 100 ms, Cr 1,000 ms, the block size and STmin of the device's flow control,
// FCWaitCount 255), the 11-bit request and response identifiers (no response item when
// `response` is 0), the 10 element, padding on with 0x00, no completion time-out; 80 bytes.
inline std::vector<uint8_t> isoTpCode(uint16_t request, uint16_t response, uint8_t blockSize = 0,
                                      uint8_t stmin = 0, uint16_t p2max = 5) {
    auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    std::vector<uint8_t> c = {12};
    for (const auto& part : {u16(100), u16(0), u16(p2max), u16(512), u16(10), u16(100)})
        c.insert(c.end(), part.begin(), part.end());
    c.insert(c.end(), {blockSize, stmin, 255, 0, 205, 2, uint8_t(request), uint8_t(request >> 8)});
    if (response) c.insert(c.end(), {6, uint8_t(response), uint8_t(response >> 8)});
    c.insert(c.end(), {10, 0, 0, 0, 48, 1, 0, 0, 0, 0, 0, 48, 3, 0, 0, 0, 0, 0, 0});
    c.resize(80, 0);
    return c;
}

// Bytes as upper-case hex digits, as simecu takes them.
inline std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string s;
    char x[3];
    for (uint8_t v : bytes) {
        std::snprintf(x, sizeof x, "%02X", v);
        s += x;
    }
    return s;
}

} // namespace quasartest
