// The records between the KW1281 driver stand-in ("/dev/kw1281/1" in the engine's process)
// and the KW1281 ECU program, over a Unix stream socket ($VCI_SIM_DIR/kw1281.sock). Every call
// of the driver is one request record and one reply record; little-endian.
//   record   u8 op, u8 reserved (0), u16 payload length, payload (at most kMaxPayload)
//   request  SetComParams: the 101-byte set | SetBusParams: the 7 bytes | Start: u32 time zero
//            Send: u8 primitive type, the request bytes | Poll: nothing
//   reply    op | 0x80: i32 result; a Poll reply adds u16 error, u32 timestamp, the block
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kw1281sim {

constexpr const char* kSocketFileName = "kw1281.sock";
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxPayload = 512;
constexpr uint8_t kReplyBit = 0x80;

enum class Op : uint8_t { SetComParams = 1, SetBusParams = 2, Start = 3, Send = 4, Poll = 5 };

struct Record {
    uint8_t op = 0;
    std::vector<uint8_t> payload;
};

// $VCI_SIM_DIR/kw1281.sock, or empty without VCI_SIM_DIR.
std::string socketPath();
// Writes one record; false when the peer is gone or the payload is too long.
bool sendRecord(int fd, uint8_t op, const std::vector<uint8_t>& payload);
// Reads one record within timeoutMs; false on time-out, a closed peer or a malformed header.
bool recvRecord(int fd, Record& out, int timeoutMs);

void putU16(std::vector<uint8_t>& b, uint16_t v);
void putU32(std::vector<uint8_t>& b, uint32_t v);
uint16_t getU16(const uint8_t* p);
uint32_t getU32(const uint8_t* p);

} // namespace kw1281sim
