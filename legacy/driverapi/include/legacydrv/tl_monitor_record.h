// The bus-monitor records in which the slaves, the cards and the back-ends deliver monitored
// traffic. Byte-exact and little-endian, as they leave the device.
//
// CAN record, 18 bytes:
//   0  4  identifier (u32)
//   4  8  data bytes
//   12 1  data length
//   13 1  flags: bits 0-1 kind (0 received, 1 own transmitted frame, 2 error frame),
//         0x40 29-bit identifier, 0x80 records were lost before this one
//   14 4  time stamp in device ticks (u32)
#pragma once
#include <cstdint>

struct TLCanMonitorRecord {
    uint8_t id[4];
    uint8_t data[8];
    uint8_t length;
    uint8_t flags;
    uint8_t stamp[4];
};
static_assert(sizeof(TLCanMonitorRecord) == 18, "the CAN monitor record is 18 bytes");

// The UART record; its fields are the back-ends'.
struct TLUartMonitorRecord {
    uint8_t bytes[8];
};
static_assert(sizeof(TLUartMonitorRecord) == 8, "the UART monitor record is 8 bytes");

constexpr uint8_t TL_MON_KIND_MASK = 0x03;
constexpr uint8_t TL_MON_KIND_RECEIVED = 0;
constexpr uint8_t TL_MON_KIND_TRANSMITTED = 1;
constexpr uint8_t TL_MON_KIND_ERROR = 2;
constexpr uint8_t TL_MON_FLAG_29BIT = 0x40;
constexpr uint8_t TL_MON_FLAG_OVERRUN = 0x80;

// The record's little-endian 32-bit fields.
inline uint32_t TLMonitorLE32(const uint8_t (&b)[4]) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void TLSetMonitorLE32(uint8_t (&b)[4], uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}
inline uint32_t TLMonitorId(const TLCanMonitorRecord& r) {
    return TLMonitorLE32(r.id);
}
inline void TLSetMonitorId(TLCanMonitorRecord& r, uint32_t id) {
    TLSetMonitorLE32(r.id, id);
}
inline uint32_t TLMonitorStamp(const TLCanMonitorRecord& r) {
    return TLMonitorLE32(r.stamp);
}
inline void TLSetMonitorStamp(TLCanMonitorRecord& r, uint32_t stamp) {
    TLSetMonitorLE32(r.stamp, stamp);
}
