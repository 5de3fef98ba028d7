// Bit-level timing of classic CAN frames: how long a frame holds the bus and which frame wins
// arbitration. The daemon paces with these; tests and benchmarks compute expectations with them.
#pragma once
#include "canbus/CanFrame.h"

#include <cstdint>

namespace canbus {

enum class CanStuffing : uint8_t {
    Exact,     // stuff bits counted on the frame's actual bits (CRC included)
    WorstCase, // the bound for any frame of this format and length
};

// Bit times the frame holds the bus: start of frame through end of frame, the stuff bits of
// the stuffed part (SOF to CRC), and the 3-bit intermission before the next frame may start.
uint32_t canFrameBits(const CanFrame& f, CanStuffing stuffing = CanStuffing::Exact);

// The same in time units at the given bit rate; microseconds are rounded down.
uint64_t canFrameTimeNs(const CanFrame& f, uint32_t bitrate,
                        CanStuffing stuffing = CanStuffing::Exact);
uint64_t canFrameTimeUs(const CanFrame& f, uint32_t bitrate,
                        CanStuffing stuffing = CanStuffing::Exact);

// CRC-15 (polynomial 0x4599) over the unstuffed bits from SOF to the end of the data field.
uint16_t canCrc15(const CanFrame& f);

// The arbitration field as the bus sees it, as one number: the frame with the lower key wins.
// Base identifier first, then RTR/SRR, then IDE, so an 11-bit frame beats a 29-bit frame with the
// same base identifier and a data frame beats a remote frame of the same identifier.
uint32_t canArbitrationKey(const CanFrame& f);

} // namespace canbus
