// A raw-CAN link of the tests (222): its application and transport sets (wire order) and its
// primitives, each expecting any frame as its answer unless it waits for none.
#pragma once
#include "EngineClient.h"

#include <cstdint>

namespace vtest {

constexpr uint8_t RAW_CAN_LINK = 222;

struct RawSets {
    bool filler = false;    // frames filled to 8 bytes with 0xCC
    bool sequences = false; // requests are frame sequences
};
// P2max 2 s, confirmation time 1 s.
Bytes rawAltl(RawSets s);
CopRequest rawCop(uint32_t hCoP, Bytes request, uint8_t txFlags = 0, int32_t recvCycles = 1);

} // namespace vtest
