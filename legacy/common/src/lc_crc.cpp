/*
 * Computes both check sums a byte at a time from tables built at compile time. The update
 * functions carry a register from call to call, so data may arrive in pieces; the block functions
 * supply the start value, and for the CRC-32 the final inversion.
 */
#include "legacycommon/lc_crc.h"

#include <array>

namespace {

// Entry i is the register after shifting byte i through eight steps: for 1, seven shifts give
// 0x8000 and the eighth gives 0x1021.
constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b)
            r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x1021) : uint16_t(r << 1);
        t[i] = r;
    }
    return t;
}

constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        t[i] = r;
    }
    return t;
}

constexpr auto kCrc16Table = makeCrc16Table();
constexpr auto kCrc32Table = makeCrc32Table();

} // namespace

uint16_t Crc16Update(uint16_t reg, const void* data, size_t length) {
    if (!data) return reg;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        reg = uint16_t((reg << 8) ^ kCrc16Table[((reg >> 8) ^ p[i]) & 0xFF]);
    return reg;
}

uint16_t Crc16(const void* data, size_t length) {
    return Crc16Update(kCrc16Start, data, length);
}

// The reflected form shifts right, so the low byte of the register meets the data, not the high
// one.
uint32_t Crc32Update(uint32_t reg, const void* data, size_t length) {
    if (!data) return reg;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        reg = (reg >> 8) ^ kCrc32Table[(reg ^ p[i]) & 0xFF];
    return reg;
}

uint32_t Crc32Blocks(const Crc32Block* blocks, size_t count) {
    uint32_t reg = kCrc32Start;
    for (size_t i = 0; blocks && i < count; ++i)
        reg = Crc32Update(reg, blocks[i].data, blocks[i].length);
    // Null or no blocks give ~0xFFFFFFFF, which is 0.
    return ~reg;
}

uint32_t Crc32Blocks(std::initializer_list<Crc32Block> blocks) {
    return Crc32Blocks(blocks.begin(), blocks.size());
}
