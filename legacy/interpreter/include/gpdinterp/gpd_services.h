// The run-time services of protocol descriptions: what the interpreter's built-ins call on the
// channel a protocol runs on. Each takes a binding whose channel field names the channel
// context (the engine's TLChannelHandle, or a handle made from the run context's channel); the
// ComParameter spaces are those of the channel's run context (TLLocalSlave::run).
//
// Host messages come from the host-message ring ({u16 length, u16 A, u16 B, u8 C, u8 -, u8 D,
// u8 E, u16 kind}, then the data); slave messages go into the message space ({u16 length, u16
// value 1, u16 value 2, u8 value 3, u8 value 4, u8 type, 'Z'}, then the data), which the host
// side hands on (tl_local_rings.h). Services hand out positions inside the channel's buffers.
//
// The waits pace through the layer's paced sleep (so the platform's virtual clock runs their
// time-outs) and look at the channel's abort and terminate flags every turn: in the channel's
// own slave thread the local slave unwinds the protocol (TLLocalSlaveRow::TLSlaveUnwind);
// otherwise, or while no local slave is there, the service gives up with none or 0.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr uint16_t GPD_COMMIT_DEFAULT_MAX = 800;
constexpr uint32_t GPD_SPACE_WAIT_MS = 200;
constexpr uint32_t GPD_LINEAR_WAIT_MS = 2000;
constexpr uint16_t GPD_PIPE_NO_ROOM = 0xFFE5;
constexpr uint16_t GPD_PIPE_MAX = 8199;
constexpr uint8_t GPD_BAD_HOST_MESSAGE = 's';

// ---- checksums ----
// Over data 1 then data 2 (lengths of 0 allowed): 1 the 8-bit sum, 2 the 8-bit XOR, 3 0xFF00 |
// the 8-bit sum, 4 the 16-bit sum, 5 the 16-bit sum with its bytes exchanged, 6 its two's
// complement, 7 CRC-16/XMODEM (0x1021, start 0, MSB first); any other method 0.
uint16_t GpdChecksum(uint16_t method, const uint8_t* data1, uint16_t length1, const uint8_t* data2,
                     uint16_t length2);

// ---- host and slave messages ----
// The next host message: its data (in the channel's host-message buffer, after the 12-byte
// header), or none with every output 0 when the ring is empty. A kind above 8 (or a length above
// 8,199) is consumed and reported as type 's' with length 0 and none. While the hold flag is set
// the same message comes again, and the working set kept with it (GpdKeepMessage) is restored.
// D and E may be null.
uint8_t* GpdReceiveMessage(const TLChannelHandle* binding, uint16_t* length, uint8_t* valueC,
                           uint16_t* valueB, uint16_t* valueA, uint8_t* valueD, uint8_t* valueE);
// Commits the slave message whose data is at `message` (the last reservation; null: resets the
// message space) with its header, and reserves room for the next one of at most `nextMax` bytes
// (800 when 0): the position where its data is to be written, or none when that much can never
// fit. Type 'V' goes out as 'L' and sets command 26's event. A length beyond the reservation is
// cut to it. During a transaction the commits stay unsent.
uint8_t* GpdCommitMessage(const TLChannelHandle* binding, uint16_t length, uint8_t type,
                          uint8_t* message, uint8_t value4, uint8_t value3, uint16_t value2,
                          uint16_t value1, uint16_t nextMax);
// Copies the current working buffer and its lock map over the others and sets the hold flag:
// the next GpdReceiveMessage gives the same message again.
void GpdKeepMessage(const TLChannelHandle* binding);
void GpdBeginTransaction(const TLChannelHandle* binding);
void GpdEndTransaction(const TLChannelHandle* binding);
// Back to the message at `message` (inside the space): read and write there, the transaction
// cleared; `message`, or none for a position outside the space.
uint8_t* GpdRewindMessages(const TLChannelHandle* binding, uint8_t* message);
// The message space emptied; the data position of offset 0.
uint8_t* GpdResetMessages(const TLChannelHandle* binding);
void GpdLockRings(const TLChannelHandle* binding);
void GpdUnlockRings(const TLChannelHandle* binding);

// ---- timers and events ----
void GpdStartTimer(const TLChannelHandle* binding, uint16_t timer, uint16_t periodMs);
void GpdStopTimer(const TLChannelHandle* binding, uint16_t timer);
uint16_t GpdTimerRemaining(const TLChannelHandle* binding, uint16_t timer);
uint32_t GpdSetEvents(const TLChannelHandle* binding, uint32_t mask);   // the old word
uint32_t GpdClearEvents(const TLChannelHandle* binding, uint32_t mask); // the old word
// Clears event bit 0x800; 1 when it was set.
uint16_t GpdTakeHostMessageEvent(const TLChannelHandle* binding);
// The channel's last error, which is cleared.
int16_t GpdTakeLastError(const TLChannelHandle* binding);
uint16_t GpdConstant();
void GpdEmptyService();

// ---- ComParameters ----
// 0 clear the current working lock map and switch to the other working buffer; 1 variant bytes
// into the current working buffer where its lock byte is at most the variant's, the lock raised
// to the variant's; 2 static bytes into the current working buffer where its lock byte is 0;
// 3 clear the variant lock map and copy static into variant; other operations nothing.
void GpdComParamOp(const TLChannelHandle* binding, uint16_t operation);

// ---- the bus token, the slave's side (tl_token.h) ----
// Poll flag 0: a request to take token `token` (below 20), its event bit `eventBit`; waits until
// the arbiter served it: 1 granted at once, 0 queued (it comes later by a pass). Poll flag set:
// 0 nothing granted, 1 held, else the grant window left (at least 2).
uint16_t GpdTokenRequest(const TLChannelHandle* binding, uint16_t token, uint16_t eventBit,
                         uint16_t poll);
// Offers the held token back for `holdMs`: 1 it went to another channel, 2 it is free, 0 the
// hold time passed unserved (the token record's lock kept until the next hold ends it).
uint16_t GpdTokenHold(const TLChannelHandle* binding, uint16_t holdMs);

// ---- the byte pipe ----
// Bytes in the pipe; with a buffer the u16 8,199 (the most it holds) is written there first.
uint16_t GpdPipeCount(const TLChannelHandle* binding, uint8_t* most);
// `count` bytes into the pipe, or GPD_PIPE_NO_ROOM and nothing when they do not fit.
uint16_t GpdPipeWrite(const TLChannelHandle* binding, uint16_t count, const uint8_t* source);
// Skips `skip` bytes and reads `count`, each cut to what the pipe holds; the bytes read.
uint16_t GpdPipeRead(const TLChannelHandle* binding, uint8_t* destination, uint16_t count,
                     uint16_t skip);
void GpdPipeSkip(const TLChannelHandle* binding, uint16_t count);
void GpdPipeAbort(const TLChannelHandle* binding);

// ---- values ----
void GpdSetSlaveValue(const TLChannelHandle* binding, uint16_t value);
uint16_t GpdGetSlaveValue(const TLChannelHandle* binding);
uint16_t GpdChannelIndex(const TLChannelHandle* binding);

// ---- not offered ----
void BIInsertMonitorCAN(const TLChannelHandle* binding, const uint8_t* arguments);
void BIMonitorControlCAN(const TLChannelHandle* binding, const uint8_t* arguments);

// Fills the local slave's row: the message services (which the engine's channel API reaches too,
// bic_further.h), the interpreter that the slave threads run, the unwind of an aborted protocol
// and the debugger's recovery and release. The program calls it once at its start.
void GpdInstallLocalSlave();
