// The commands of the drive-control link as the controlling application sends them in the
// data of a primitive, and their answers. Little-endian throughout.
//   command  [0..1] message id  [2..5] command id  [6..] parameters
//   answer   [0..1] message id  [2..5] command id  [6..9] error code  [10..] answer data
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

constexpr size_t DGR_COMMAND_HEADER = 6;
constexpr size_t DGR_ANSWER_HEADER = 10;

inline uint16_t DGR_uwGetLe16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t DGR_uiGetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void DGR_vPutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void DGR_vPutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// ---- the controlling application's side ----
struct DGR_tAnswer {
    uint16_t messageId = 0;
    uint32_t commandId = 0;
    uint32_t error = 0;
    std::vector<uint8_t> data;
};

// Parameter bytes of 16-bit words / a 32-bit value.
std::vector<uint8_t> DGR_words(std::initializer_list<uint16_t> words);
std::vector<uint8_t> DGR_dwords(std::initializer_list<uint32_t> values);
std::vector<uint8_t> DGR_command(uint16_t messageId, uint32_t commandId,
                                 const std::vector<uint8_t>& params);
// False when the bytes are shorter than an answer's header.
bool DGR_bParseAnswer(const uint8_t* bytes, size_t length, DGR_tAnswer* out);
