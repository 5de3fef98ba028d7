// Records of the slave link's response stream as the simulated slave writes them (layouts:
// slwire/sl_records.h). A test that wants a record the slave would never send (a channel or
// ring out of range, a length that lies) builds it here too, or writes its bytes out.
#pragma once
#include <cstdint>
#include <vector>

namespace slsim {

using Bytes = std::vector<uint8_t>;

// [type, payload...]: a record of fixed length or one whose length the test has counted.
Bytes record(uint8_t type, const Bytes& payload = {});
// [2, u16 n, n bytes]
Bytes echoReply(const Bytes& data);
// [33, n, n bytes]: a TL control reply.
Bytes tlControlReply(const Bytes& data);
// [43, channel, status]
Bytes channelAck(uint8_t channel, uint8_t status);
// [128, channel, flags, status, u16 expected, n, n bytes]
Bytes eventHead(uint8_t channel, uint8_t flags, uint8_t status, uint16_t expected,
                const Bytes& data);
// [130, channel, n, n bytes]
Bytes eventData(uint8_t channel, const Bytes& data);
// [type, ring, n, n bytes] for 131, 144, 145 and 146 (n at most 255).
Bytes ringData(uint8_t type, uint8_t ring, const Bytes& data);
// [132, mode, u32 value, u16 length, the bytes]; `length` may claim more than `data` holds.
Bytes notification(uint8_t mode, uint32_t value, uint16_t length, const Bytes& data);
// [147, four slot bytes], each (kind << 4) | ring.
Bytes monitorSlots(const uint8_t slots[4]);
// One trace record of a record 148.
struct TraceEntry {
    uint16_t nameIndex;
    uint8_t channel;
    uint8_t overrun;
    uint32_t ticks;
};
Bytes traceRecords(const std::vector<TraceEntry>& entries);
// [177, 80 bytes]
Bytes debugDump(const Bytes& eighty);
// [178, n, n bytes]: each object a u16 channel and its 16-byte image.
struct ReceiveObject {
    uint16_t channel;
    uint8_t image[16];
};
Bytes receiveObjects(const std::vector<ReceiveObject>& objects);
// [84, 0, u32 n, n bytes]
Bytes fileData(const Bytes& data);

} // namespace slsim
