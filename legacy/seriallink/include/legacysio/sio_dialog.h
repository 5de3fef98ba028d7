// The request/response frames between the PC and a slave on a serial link. A request is a
// header (new-command flag, type, 3-bit sequence), a length byte, up to 250 payload bytes and a
// CRC-16 (one byte for up to 8 payload bytes, else two, low byte first); every reply byte is
// echoed back to the slave; a lost frame is recovered by a resynchronisation whose sync frame
// makes the slave send its last reply again.
#pragma once
#include "legacysio/sio_link.h"

#include <atomic>
#include <cstdint>

constexpr uint8_t SIO_REPLY_DATA = 10;
constexpr uint8_t SIO_REPLY_ACK = 11;
constexpr uint8_t SIO_REQUEST_SYNC = 5;
constexpr uint32_t SIO_PAYLOAD_MAX = 250;
// A reply's length byte is at most this (its data then 250 bytes).
constexpr uint8_t SIO_REPLY_LENGTH_MAX = 252;
constexpr uint32_t SIO_BUSY_WAIT_MS = 2000;
constexpr uint32_t SIO_SEQUENCE_GIVE_UP_MS = 10000;
constexpr int16_t SIO_ACKNOWLEDGED = 1;

// The process-wide counters of the dialogs.
struct SioDialogStats {
    std::atomic<uint32_t> framesSent{0};
    std::atomic<uint32_t> resyncs{0};
    std::atomic<uint32_t> secondAttemptRecoveries{0};
    std::atomic<uint32_t> deadLinks{0};
};
SioDialogStats* SioDialogStatistics();

// A request frame (header, length, payload, CRC) into out, which holds 2 + 250 + 2 bytes; its
// size, 0 for a payload above 250 bytes.
uint32_t SioBuildRequest(uint8_t* out, uint8_t flag, uint8_t type, uint8_t sequence,
                         const void* payload, uint32_t payloadLength);

// The sync frame: request type 5, sequence 0, no payload, its CRC byte (0x28 0x01 0x61).
void SioSyncFrame(uint8_t out[3]);

// control 0 or 1: the new-command flag; above 1: a one-shot response time-out in ms (flag 0).
// 0 data reply (its length in link->replyLength, at most replyCapacity bytes copied), 1
// acknowledge, -3 dead link or failed recovery, -206 busy for 2000 ms, first write failed or a
// payload above 250 bytes; a non-zero result of the dialog callback's first call as it is.
int16_t SioDialog(SioLink* link, void* reply, uint32_t control, uint8_t type, const void* payload,
                  uint32_t payloadLength, uint32_t replyCapacity);

// Once a link is declared dead every dialog on every serial link fails until a successful
// reset-and-ping clears the flag.
bool SioLinkDead();
void SioClearDeadLink();

// The dialogs' process-wide state back to its first use (tests).
void SioDialogResetProcessState();
