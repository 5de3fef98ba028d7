// What both CAN layers of the engine do alike with the link's frame filters and physical sets:
// a filter record taken into the form a received frame is compared with, the comparison, and
// whether two physical sets give the controller the same bus.
#pragma once
#include "pdu_link.h"
#include "pdu_platform.h"

#include <cstdint>
#include <cstring>

struct CanFilter {
    uint32_t n; // data bytes compared
    uint32_t idMask;
    uint8_t dataMask[8];
    uint32_t idPattern;
    uint8_t dataPattern[8];
};

// The record's compared length less the 4 identifier bytes (at most 8), identifiers
// big-endian in the record.
inline CanFilter can_stFilterOf(const FilterRecord& f) {
    CanFilter r{};
    r.n = f.compareSize < 4 ? 0 : f.compareSize - 4;
    if (r.n > 8) r.n = 8;
    r.idMask = VCI_uiGetBe32(f.mask);
    r.idPattern = VCI_uiGetBe32(f.pattern);
    memcpy(r.dataMask, f.mask + 4, 8);
    memcpy(r.dataPattern, f.pattern + 4, 8);
    return r;
}

// The identifier under its mask is the pattern, the frame has the compared bytes, and each of
// them under its mask is the pattern's.
inline bool can_bFilterMatches(const CanFilter& f, uint32_t id, uint8_t length,
                               const uint8_t* data) {
    if ((id & f.idMask) != f.idPattern || f.n > length) return false;
    for (uint32_t i = 0; i < f.n; ++i)
        if ((data[i] & f.dataMask[i]) != f.dataPattern[i]) return false;
    return true;
}

inline bool can_bAnyFilterMatches(const CanFilter* list, uint8_t count, uint32_t id, uint8_t length,
                                  const uint8_t* data) {
    for (uint8_t i = 0; i < count; ++i)
        if (can_bFilterMatches(list[i], id, length, data)) return true;
    return false;
}

// Byte 0, the bit rate, the sample point, the jump width and the samples per bit.
inline bool can_bSameBusValues(const CanPhysParams& a, const CanPhysParams& b) {
    return a.byte0 == b.byte0 && a.baudrate == b.baudrate && a.samplePoint == b.samplePoint &&
           a.syncJumpWidth == b.syncJumpWidth && a.samplesPerBit == b.samplesPerBit;
}
