// Firmware images and containers as the simulated firmware's maker writes them.
//
// Image: a 30-byte header (little-endian: 6 lead bytes, u16, u32 data length, u16 version x 100,
// u32, u16 segment count, u8 build (the kind byte), u8, u32 date yymmdd, u32), then per segment
// u32 address, u16 length, the data and the check word, and a closing segment (address 0,
// length 0) counted with the others.
//
// Container: named images behind the table "SLAVE FIRMWARE TABLE" (zero included), a u16 count
// and per entry the zero-terminated name and the u32 offset of its image. Plain layout: the
// images, the table, and in the last 4 bytes the table's offset. Protocol-description layout:
// "GPD" at the start, at offset 80 a 30-byte block whose u32 at 14 is the table's offset from
// 80; the images and the table follow, their offsets counted from 80.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simfw {

struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    std::optional<uint16_t> check; // written in place of the right check word (a fault)
};

struct Image {
    std::string name;
    uint16_t version = 100; // x 100
    uint8_t build = 0;      // also the kind byte
    uint32_t date = 0;      // yymmdd
    std::array<uint8_t, 6> lead{};
    uint16_t word6 = 0;
    uint32_t value14 = 0;
    uint8_t byte21 = 0;
    uint32_t value26 = 0;
    std::vector<Segment> segments;
    bool closing = true; // the closing segment follows the others
    // Written in place of the true values (faults).
    std::optional<uint32_t> dataLength;
    std::optional<uint16_t> segmentCount;
};

std::vector<uint8_t> imageBytes(const Image& image);
// The image check of the flash-monitor directory: the CRC-32 register (not inverted) over each
// segment's check word, low byte first, the closing one's included.
uint32_t imageCrc(const Image& image);

enum class Layout { Plain, Gpd };

struct Container {
    Layout layout = Layout::Plain;
    std::vector<Image> images;
    // Bytes at the file's start: for the GPD layout the first 80 bytes and the 30-byte block
    // (shorter is padded with zeros; "GPD" and the table field are set by the writer).
    std::vector<uint8_t> prefix;
};

std::vector<uint8_t> containerBytes(const Container& container);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace simfw
