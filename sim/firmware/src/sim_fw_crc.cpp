/*
 * Computes both sums bitwise from a register that the caller may pass in, so a sum can run over
 * several separate pieces of data by handing each result to the next call.
 */
#include "simfirmware/sim_fw_crc.h"

namespace simfw {

uint16_t crc16(const uint8_t* data, size_t length, uint16_t reg) {
    for (size_t i = 0; i < length; ++i) {
        reg ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            reg = (reg & 0x8000) ? uint16_t((reg << 1) ^ 0x1021) : uint16_t(reg << 1);
    }
    return reg;
}

uint32_t crc32Register(const uint8_t* data, size_t length, uint32_t reg) {
    for (size_t i = 0; i < length; ++i) {
        reg ^= data[i];
        for (int b = 0; b < 8; ++b)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

uint32_t crc32(const uint8_t* data, size_t length) {
    return ~crc32Register(data, length);
}

uint16_t segmentCheck(uint32_t address, const uint8_t* data, size_t length) {
    const uint8_t head[6] = {uint8_t(address),       uint8_t(address >> 8), uint8_t(address >> 16),
                             uint8_t(address >> 24), uint8_t(length),       uint8_t(length >> 8)};
    // The head's sum is the start value for the data, which equals one sum over both joined.
    return crc16(data, length, crc16(head, sizeof head));
}

void appendCrc32(std::vector<uint8_t>& bytes) {
    // Taken before the first push_back, so the sum does not cover itself.
    const uint32_t c = crc32(bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(c >> (8 * i)));
}

} // namespace simfw
