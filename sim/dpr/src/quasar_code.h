// A control code as the simulated Quasar slave reads it (dpr/tl_control_elements.h): its channel,
// timing, addresses, padding, frame form and tester-present job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dprsim {

// The slave's little-endian words.
inline uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t u32(const uint8_t* p) {
    return uint32_t(u16(p)) | uint32_t(u16(p + 2)) << 16;
}

struct QtlAddress {
    bool set = false;
    uint32_t id = 0;
    bool is29 = false;
    bool ext = false;
    uint8_t extAddr = 0;
};

struct QtlCode {
    // ---- prefix ----
    bool hasChannel = false;
    uint8_t kind = 0;  // 1 UART, 2 CAN
    uint8_t index = 0; // the controller, 1 or 2
    // ---- timing (10 ms units, as the code carries them) ----
    bool hasTiming = false;
    uint16_t bsTimeout = 0, p2max = 0, p2star = 0, br = 0, cr = 0;
    uint8_t blockSize = 0;
    uint8_t stmin = 0;
    uint16_t fcWaitCount = 0;
    // ---- addresses ----
    QtlAddress request;
    QtlAddress responses[2];
    int responseCount = 0;
    // ---- options ----
    bool hasPadding = false;
    bool padding = true;
    uint8_t filler = 0;
    bool hasPendingTimeout = false;
    uint32_t pendingTimeout = 0;
    bool frameChannel = false;
    bool consecutive = false;
    uint8_t startSn = 0;
    // ---- tester present ----
    bool testerPresent = false;
    uint16_t tpPeriod = 0;
    std::vector<uint8_t> tpMessage, tpPositive, tpNegative;
    bool hasContext = false;
    uint8_t context = 0;
    bool tpAnswered = false;
};

// Reads the code in code[0..size); false when it is not well formed (an unknown element, no end
// byte in the buffer). Nothing outside the buffer is read.
bool parseQtlCode(const uint8_t* code, size_t size, QtlCode* out);
// `over` on top of `base`: what `over` gives replaces what `base` had.
QtlCode mergeQtlCode(const QtlCode& base, const QtlCode& over);

} // namespace dprsim
