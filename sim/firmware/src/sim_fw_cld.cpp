/*
 * Cuts memory blocks into records and formats each as a checksummed hexadecimal line. A record
 * holds just the low 16 address bits, so cldText remembers the current 64 KiB base across blocks
 * and writes a type 02 record when it changes. The base starts at 0, so low blocks need none.
 */
#include "simfirmware/sim_fw_cld.h"

#include <cstdio>

namespace simfw {
namespace {

std::string line(unsigned type, unsigned address, const uint8_t* data, size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(n), address & 0xFFFF, type);
    std::string out = text;
    unsigned sum = unsigned(n) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        out += text;
        sum += data[i];
    }
    // Makes the record's bytes add up to 0 modulo 256; the outer remainder turns 0x100 into 00.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - sum % 256) % 256);
    return out + text;
}

} // namespace

std::string cldText(const CldFile& file) {
    const unsigned per = file.recordBytes >= 1 && file.recordBytes <= 255 ? file.recordBytes : 16;
    std::string out;
    uint32_t base = 0;
    for (const Segment& block : file.blocks) {
        for (size_t done = 0; done < block.data.size();) {
            const uint32_t at = block.address + uint32_t(done);
            if ((at & ~0xFFFFu) != base) {
                base = at & ~0xFFFFu;
                // The segment value is the base divided by 16, high byte first: 0x30000 gives 30
                // 00.
                const uint8_t segment[2] = {uint8_t(base >> 12), uint8_t(base >> 4)};
                out += line(2, 0, segment, 2);
            }
            // A record never runs over the 64 KiB its address reaches.
            size_t n = block.data.size() - done;
            if (n > per) n = per;
            if ((at & 0xFFFF) + n > 0x10000) n = 0x10000 - (at & 0xFFFF);
            out += line(0, at, block.data.data() + done, n);
            done += n;
        }
    }
    return out + ":00000001FF\n";
}

} // namespace simfw
