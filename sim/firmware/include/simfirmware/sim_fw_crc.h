// The check sums the simulated firmware and its files carry, computed bit by bit here: the
// simulators check what the PC sends with sums of their own, never with the PC's code.
//   CRC-16: polynomial 0x1021, most significant bit first, start 0xFFFF, no final inversion.
//   CRC-32: reflected polynomial 0xEDB88320, start 0xFFFFFFFF; crc32 inverts at the end (the
//           value zlib gives), crc32Register does not.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simfw {

uint16_t crc16(const uint8_t* data, size_t length, uint16_t reg = 0xFFFF);
uint32_t crc32Register(const uint8_t* data, size_t length, uint32_t reg = 0xFFFFFFFF);
uint32_t crc32(const uint8_t* data, size_t length);

// The check word of a segment: the CRC-16 over its 6-byte head (u32 address, u16 length,
// little-endian) and its data.
uint16_t segmentCheck(uint32_t address, const uint8_t* data, size_t length);

// Appends the CRC-32 of all bytes so far, little-endian: a file that checks itself.
void appendCrc32(std::vector<uint8_t>& bytes);

} // namespace simfw
