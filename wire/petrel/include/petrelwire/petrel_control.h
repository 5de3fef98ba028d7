// The two TCP connections between the PC and a Petrel or Condor slave. Little-endian throughout.
//
// Control port (one per slave): request and reply messages
//   0  u16  code; a reply carries the request's code + 0x4000, 0x3FFF answers an unknown request
//   2  u16  total length, this 4-byte header included
//   4  ...  payload (length - 4 bytes)
//
//   request                payload                           reply payload
//   0x4002 challenge       -                                 8-byte challenge
//   0x4003 answer          the challenge encrypted (idea.h)  u16, 0 = refused
//   0x4005 close control   -                                 (not used)
//   0x400A close data      u16 1                             (not used)
//   0x4032 enter diagnosis u16 request word, u16 data-port    u16: modules in bits 0-1, or
//                          base, u16 packet delay (ms)        kRebooting
//   0x4033 server version  -                                 u32 version, or a u16 status
//   0x4034 server code     flags (kChunkFirst, kChunkLast),   u16 status, 0 = accepted
//                          up to kChunkMax code bytes
//   0x4035 BIOS version    -                                 u32 version, or a u16 status
//   0x4036 BIOS code       as 0x4034                         u16 status
//   0x403C keep-alive      -                                 none
//
// Data port (one per module, data-port base + module): every frame of the PC is answered by
// exactly one frame of the slave, with or without data
//   0  u16  n, data bytes
//   2  u16  acknowledgement: bytes of the peer's previous frame that the sender stored
//   4  n    data (slave-link commands from the PC, response records from the slave)
// Bytes a frame carried beyond its acknowledgement go again in the sender's next frame.
#pragma once
#include <cstdint>

namespace petrelwire {

constexpr uint16_t kReqChallenge = 0x4002;
constexpr uint16_t kReqAnswer = 0x4003;
constexpr uint16_t kReqCloseControl = 0x4005;
constexpr uint16_t kReqCloseData = 0x400A;
constexpr uint16_t kReqEnterDiagnosis = 0x4032;
constexpr uint16_t kReqServerVersion = 0x4033;
constexpr uint16_t kReqServerCode = 0x4034;
constexpr uint16_t kReqBiosVersion = 0x4035;
constexpr uint16_t kReqBiosCode = 0x4036;
constexpr uint16_t kReqKeepAlive = 0x403C;

constexpr uint16_t kReplyOffset = 0x4000;
constexpr uint16_t kReplyUndefined = 0x3FFF;
constexpr uint16_t replyCode(uint16_t request) {
    return uint16_t(request + kReplyOffset);
}

constexpr unsigned kControlHeaderBytes = 4;
constexpr unsigned kChallengeBytes = 8;
// The enter-diagnosis answer of a slave that restarts; the PC reconnects after 1 s.
constexpr uint16_t kRebooting = 2365;
constexpr uint16_t kModuleMask = 0x0003;
// The server version of old Petrel firmware: no downloads, no keep-alives.
constexpr uint32_t kOldServerVersion = 0xFFFFFFFF;
// Bit 30 of the server version: the slave is a Condor.
constexpr uint32_t kCondorBit = 0x40000000;

// Code downloads: the flags byte ahead of each chunk.
constexpr uint8_t kChunkFirst = 0x01;
constexpr uint8_t kChunkLast = 0x02;
constexpr unsigned kChunkMax = 10000;

constexpr unsigned kFrameHeaderBytes = 4;
// The most data bytes the PC puts into one frame, and the most a frame it receives may carry.
constexpr unsigned kFrameDataMax = 4090;
constexpr unsigned kFrameReceiveMax = 4094;

inline uint16_t getU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace petrelwire
