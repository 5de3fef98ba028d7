// The monitoring link as the PC sees it: its 418-byte set (wire order) and the frame records
// of the packets the engine sends (hCoP 0xFFFFFFFF; a status read carries its primitive's).
#pragma once
#include "EngineClient.h"

#include <cstdint>
#include <vector>

namespace vtest {

constexpr uint8_t MONITOR_LINK = 242;

struct MonSet {
    uint32_t packetSize = 512;
    uint32_t collectTime = 0; // 0.1 ms, 0 none
    uint8_t channels = 3;     // bit value 1 CAN1, 2 CAN2
    uint32_t mask = 0, pattern = 0;
    std::vector<uint32_t> ids = {};
};
Bytes monitoringBlock(const MonSet& s);
// Start, stop (no cycles) or a status read (receive cycle 1).
CopRequest monitoringCop(uint32_t hCoP, uint8_t copType, int32_t sendCycles = 0,
                         int32_t recvCycles = 0);

struct MonPacket {
    uint32_t hCoP;
    uint32_t timestamp;
    Bytes data;
};
struct MonRecord {
    uint8_t channel; // 0 CAN1, 1 CAN2, 2 K-Line (id: the event word, kind 0)
    uint32_t id;
    uint32_t timestamp;
    uint8_t kind; // DLC + 0x10 received + 0x20 29-bit or remote
    Bytes data;
    Bytes raw; // the whole record
};
// The monitoring link's responses among msgs.
std::vector<MonPacket> monitoringPackets(const std::vector<EngineMsg>& msgs);
// The frame records of packets, in order; a record cut short ends the reading.
std::vector<MonRecord> monitoringRecords(const std::vector<MonPacket>& packets);

} // namespace vtest
