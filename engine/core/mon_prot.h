// The monitoring channel of link 242: records every frame of the monitored CAN controllers
// (the engine's own transmitted frames included) and hands them to the PC in packets, by size
// or by collect time. One record per link channel, behind its protocol-state pointer.
//
// Frame record (big-endian), in the collect buffer and in the packets:
//   [0] channel 0 CAN1, 1 CAN2   [1..4] identifier   [5] 0   [6..9] timestamp
//   [10] DLC + 0x10 received + 0x20 29-bit or remote   [11..] DLC data bytes
// Status record, one per controller (CAN1 first), 19 bytes:
//   [0] controller  [1] status byte 1  [2] status byte 2  [3..18] four values, big-endian
// K-Line record (the VCI build reads them from the K-Line trace device), 8 or 11 bytes:
//   [0] 2  [1..2] event word  [3..6] timestamp: (seconds - zero time) x 1000000 + microseconds
//   [7..] the 4 data bytes for the events 64 and 256, else the last data byte
#pragma once
#include "pdu_platform.h"

#include <cstdint>

constexpr uint32_t MON_BUFFER_SIZE = 32768;
constexpr uint32_t MON_RECORD_HEAD = 11; // a frame record without its data
constexpr uint32_t MON_STATUS_RECORD_SIZE = 19;
constexpr uint16_t MON_STATUS_SIZE = 2 * MON_STATUS_RECORD_SIZE;
constexpr uint32_t MON_TIMER_STOPPED = 0xFFFFFFFFu;
constexpr uint8_t MON_MAX_FILTER_IDS = 100;
constexpr uint32_t MON_DEFAULT_PACKET_SIZE = 512;
// CP_MonitoredChannels: bit value 1 CAN1, 2 CAN2; 7 monitors without the CAN controllers.
constexpr uint8_t MON_CHANNELS_NO_CAN = 7;
constexpr uint8_t MON_DLC_RECEIVED = 0x10;
constexpr uint8_t MON_DLC_29BIT_OR_REMOTE = 0x20;
constexpr uint8_t MON_CHANNEL_KLINE = 2;
constexpr int32_t MON_TRACE_CLOSED = -1;

struct MonitoringChannel {
    uint32_t active;    // 1 between start and stop
    uint16_t collected; // bytes for the next packet
    uint8_t buffer[MON_BUFFER_SIZE];
    uint8_t status[MON_STATUS_SIZE];
    uint32_t fill;
    uint32_t packetSize;   // bytes
    uint32_t collectTime;  // 0.1 ms; MON_TIMER_STOPPED: none
    uint32_t collectTimer; // 0.1 ms; MON_TIMER_STOPPED: stopped
    uint8_t channels;
    uint32_t filterIds[MON_MAX_FILTER_IDS];
    uint8_t filterCount;
    uint32_t filterMask, filterPattern;
    uint32_t packetTimestamp; // of the packet's first record
    uint8_t usesCan;          // the link's lock took the CAN layer for monitoring
    int32_t klineTrace;       // handle of the K-Line trace device, MON_TRACE_CLOSED
};

// One record of the K-Line trace device (its fields in host order).
struct Mon_tKLineTrace {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t event;
    uint8_t data[4];
};

MonitoringChannel* Mon_createChannel();
void Mon_initChannel(MonitoringChannel* mc);
void Mon_destroyChannel(MonitoringChannel** mc);
bool Mon_equalsChannel(const MonitoringChannel* a, const MonitoringChannel* b);
MonitoringChannel* Mon_pstState(ProtocolChannel* ch);

// Creates the record when the channel has none; whether the CAN controllers are needed.
bool Mon_bInitCan(ProtocolChannel* ch);
// Takes the 418-byte monitoring set in host order.
void Mon_SetComParams(ProtocolChannel* ch, const uint8_t* set);
void Mon_vStart(ProtocolChannel* ch);
void Mon_vStop(ProtocolChannel* ch);
void Mon_vTask(ProtocolChannel* ch);
// The bytes of a packet due now (at the collect buffer's start), 0 when none is due.
uint16_t Mon_ubUdsDataInd(ProtocolChannel* ch, uint32_t* timestamp);
void Mon_vCanDataInd(ProtocolChannel* ch, const uint8_t* data, uint8_t dlc, uint8_t received,
                     uint8_t controller, uint8_t flags, uint32_t id, uint32_t timestamp);
bool passCANId(const MonitoringChannel* mc, uint32_t id);
// Appends the K-Line record of one trace record while monitoring runs (dropped when full).
void Mon_vKLineTraceInd(ProtocolChannel* ch, const Mon_tKLineTrace& trace);
// Writes both status records into the record's status area; MON_STATUS_SIZE.
uint16_t Mon_vGetCanStatus(ProtocolChannel* ch, uint32_t* timestamp);
// The zero time of the K-Line trace records' timestamps.
void Mon_SetZeroTime(uint32_t time);
uint32_t Mon_uiZeroTime();

extern const PDU_tProtocolOps Mon_stOps;
