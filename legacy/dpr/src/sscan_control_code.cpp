// The compiler of the objects' control codes: a source list of elements into the compiled list
// the slave applies to each frame.
//
//   source                          compiled
//   0 end                           0
//   1 counter: start, end bit       1, byte, inverted mask, start bit in the byte, mask
//   2/3 odd/even parity: bit        code, byte, inverted bit mask, bit in the byte, ranges
//   4 parity range: start, end bit  byte, mask, start bit in the byte (the ranges count it)
//   5 CRC: start, end, position     5, start byte, length in bytes, position byte
#include "legacysscan/sscan_api.h"

#include "legacydrv/tl_trace.h"

#include <cstring>

namespace {

constexpr int kMaxCounters = 1;
constexpr int kMaxParity = 4;
constexpr int kMaxRanges = 4;

// The bits from `start` to `end` of one byte (none when start is above end).
uint8_t bitMask(unsigned start, unsigned end) {
    uint8_t m = 0;
    for (unsigned b = start; b <= end && b < 8; ++b)
        m = uint8_t(m | 1u << b);
    return m;
}

uint16_t refuse(const char* text) {
    TracePrintf("%s", text);
    return SSCAN_BAD_CONTROL_CODE;
}

} // namespace

uint16_t SISCANCheckControlCode(uint8_t* compiled, uint16_t* compiledLength,
                                const uint8_t* source) {
    if (!compiled || !compiledLength) return SSCAN_BAD_CONTROL_CODE;
    *compiledLength = 0;
    if (!source) return SSCAN_OK;
    uint8_t out[SSCAN_CODE_MAX];
    size_t n = 0;
    size_t at = 0;
    int counters = 0, parities = 0, ranges = 0;
    size_t parityAt = 0;     // the last parity element's compiled position
    uint8_t previous = 0xFF; // the previous source element
    const auto tooLong = [] {
        return refuse("SISCAN control code error: control code is too long\n");
    };
    // The source is read only within its first SSCAN_CODE_MAX bytes.
    const auto have = [&](size_t bytes) { return at + bytes <= SSCAN_CODE_MAX; };
    const auto room = [&](size_t bytes) { return n + bytes <= SSCAN_CODE_MAX; };
    for (;;) {
        if (!have(1)) return tooLong();
        const uint8_t code = source[at];
        switch (code) {
        case 0:
            if (!room(1)) return tooLong();
            out[n++] = 0;
            std::memcpy(compiled, out, n);
            *compiledLength = uint16_t(n);
            return SSCAN_OK;
        case 1: {
            if (!have(3)) return tooLong();
            const unsigned start = source[at + 1], end = source[at + 2];
            if (++counters > kMaxCounters) {
                TracePrintf("SISCAN control code error: too many SISCAN_MESSAGE_COUNTER_CODE "
                            "(max %d)\n",
                            kMaxCounters);
                return SSCAN_BAD_CONTROL_CODE;
            }
            if (start / 8 != end / 8)
                return refuse("SISCAN control code error: SISCAN_MESSAGE_COUNTER_CODE bit range "
                              "must lie within a single byte\n");
            if (!room(5)) return tooLong();
            const uint8_t mask = bitMask(start % 8, end % 8);
            out[n++] = 1;
            out[n++] = uint8_t(start / 8);
            out[n++] = uint8_t(~mask);
            out[n++] = uint8_t(start % 8);
            out[n++] = mask;
            at += 3;
            break;
        }
        case 2:
        case 3: {
            if (!have(2)) return tooLong();
            const unsigned bit = source[at + 1];
            if (++parities > kMaxParity) {
                TracePrintf("SISCAN control code error: too many SISCAN_PARITY_ODD/EVEN_CODE "
                            "(max %d)\n",
                            kMaxParity);
                return SSCAN_BAD_CONTROL_CODE;
            }
            if (!room(5)) return tooLong();
            parityAt = n;
            ranges = 0;
            out[n++] = code;
            out[n++] = uint8_t(bit / 8);
            out[n++] = uint8_t(~(1u << (bit % 8)));
            out[n++] = uint8_t(bit % 8);
            out[n++] = 0;
            at += 2;
            break;
        }
        case 4: {
            if (!have(3)) return tooLong();
            const unsigned start = source[at + 1], end = source[at + 2];
            if (previous != 2 && previous != 3 && previous != 4)
                return refuse("SISCAN control code error: SISCAN_PARITY_RANGE_CODE must follow "
                              "SISCAN_PARITY_EVEN_CODE|SISCAN_PARITY_EVEN_CODE|SISCAN_PARITY_RANGE_"
                              "CODE\n");
            if (++ranges > kMaxRanges) {
                TracePrintf("SISCAN control code error: too many SISCAN_PARITY_RANGE_CODE (max %d "
                            "per parity code)\n",
                            kMaxRanges);
                return SSCAN_BAD_CONTROL_CODE;
            }
            if (start / 8 != end / 8) {
                TracePrintf("SISCAN control code error: SISCAN_PARITY_RANGE_CODE bit range must "
                            "lie within a single byte %d..%d\n",
                            int(start), int(end));
                return SSCAN_BAD_CONTROL_CODE;
            }
            if (!room(3)) return tooLong();
            out[n++] = uint8_t(start / 8);
            out[n++] = bitMask(start % 8, end % 8);
            out[n++] = uint8_t(start % 8);
            ++out[parityAt + 4];
            at += 3;
            break;
        }
        case 5: {
            if (!have(4)) return tooLong();
            const unsigned start = source[at + 1], end = source[at + 2], position = source[at + 3];
            // An end before the start would give no length at all: refused as well.
            if (start % 8 != 0 || position % 8 != 0 || end % 8 != 7 || end < start)
                return refuse("SISCAN control code error: SISCAN_CRC_J1850_CODE start and "
                              "position must be on byte boundaries, end bit must be at end of a "
                              "byte\n");
            if (!room(4)) return tooLong();
            out[n++] = 5;
            out[n++] = uint8_t(start / 8);
            out[n++] = uint8_t(end / 8 - start / 8 + 1);
            out[n++] = uint8_t(position / 8);
            at += 4;
            break;
        }
        default:
            // No such element: its size is unknown, so nothing after it can be read.
            TracePrintf("SISCAN control code error: unknown element %d\n", int(code));
            return SSCAN_BAD_CONTROL_CODE;
        }
        previous = code;
    }
}
