// The check sums of the legacy layer, one of each for the whole layer.
//
//   CRC-16  polynomial 0x1021, most significant bit first, register started at 0xFFFF, no final
//           inversion: the check words of firmware segments, serial frames and flash-monitor
//           names.
//   CRC-32  ISO 3309 / IEEE 802.3 in its reflected form (polynomial 0xEDB88320), table-driven,
//           register started at 0xFFFFFFFF; with the final inversion for files and transfer
//           blocks (the value zlib's crc32 gives), without it for the image check over the
//           segments' check words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

constexpr uint16_t kCrc16Start = 0xFFFF;
constexpr uint32_t kCrc32Start = 0xFFFFFFFF;

// The CRC-16 register after `length` bytes; null data counts as no bytes.
uint16_t Crc16Update(uint16_t reg, const void* data, size_t length);
// The CRC-16 of one block, started at 0xFFFF.
uint16_t Crc16(const void* data, size_t length);

// The CRC-32 register after `length` bytes, without the final inversion.
uint32_t Crc32Update(uint32_t reg, const void* data, size_t length);

// One part of a CRC-32 over several blocks.
struct Crc32Block {
    const void* data;
    size_t length;
};
// The CRC-32 (started at 0xFFFFFFFF, inverted at the end) over the parts in order, as if they
// were one block: Crc32Blocks({{head, 6}, {data, n}}).
uint32_t Crc32Blocks(std::initializer_list<Crc32Block> blocks);
uint32_t Crc32Blocks(const Crc32Block* blocks, size_t count);
