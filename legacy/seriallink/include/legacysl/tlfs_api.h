// The transport layer of the slave link (letters W, X, Y, v): every TL operation of the dispatch
// becomes a command of the slave-link command set (slwire/sl_commands.h) and is answered by a
// record that the response thread files (sifs_response.h). Every command-and-reply exchange takes
// the card lock of the channel's card (the channel data frames excepted, which wait per channel)
// and leaves it on every path.
//
// Results are TLStatus: 0, 0xFFCC bad or too long control code, 0xFFCD transmission failed or
// timed out, 0xFFCE no channel opened, 0xFFCF wrong kind or controller, 0xFFCB engine service
// failed, 0xFF00 | s a slave status s. A reply status is read as [record type, status]: the
// slave-status map gives 0xFFCF for 1, 0xFFBF for 2, 0xFF9F for others.
//
// Bad input from the slave: an entry length claimed by the slave never copies more than the
// 5,000-byte data ring holds; a monitor drain that never ends gives 0xFFCD at the default
// response time-out.
#pragma once
#include "legacysl/sifs_device.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr uint16_t TLFS_FRAME_BYTES = 200;
constexpr uint16_t TLFS_SEGMENTED_FRAME_BYTES = 500;
constexpr uint32_t TLFS_BUSY_RESEND_MS = 20000;
constexpr uint16_t TLFS_CAN_ENTRIES = 50;
constexpr uint16_t TLFS_TX_RING_BYTES = 8200;
constexpr uint16_t TLFS_STREAM_PIECE = 500;
constexpr uint32_t TLFS_FINISHED_EVENTS = 0xE3C0;

// Transfer types of a frame sequence's last frame.
constexpr uint8_t TLFS_TYPE_FRAME = 4;
constexpr uint8_t TLFS_TYPE_MESSAGE = 5;
constexpr uint8_t TLFS_TYPE_REWIND = 7;
constexpr uint8_t TLFS_TYPE_BLOCK = 10;

// What the slave-link back-end keeps per channel context of its card beside the layer's record:
// the CAN entry table, the channel's transmit ring (the interpreter side fills it) and the state
// of a streamed transmit.
struct TLFSCanEntry {
    uint8_t command[10];
    uint16_t number;
    uint16_t used;
};
struct TLFSChannelState {
    TLFSCanEntry canEntries[TLFS_CAN_ENTRIES];
    uint8_t txRing[TLFS_TX_RING_BYTES];
    uint16_t txWrite;
    // A streamed transmit: active while `continuation` is set.
    bool streamActive;
    uint8_t toggle;
    uint16_t savedPosition;
    uint16_t nextPosition;
    uint16_t target;
    uint16_t streamed;
    uint16_t streamChannel;
    uint32_t testerPresentId; // the last one started (the status asks for it)
};
// The state of a channel of the device's TL card; null outside TL mode or for a channel out of
// range.
TLFSChannelState* TLFSStateOf(TLChannelContext* channel);
// For the interpreter side: appends bytes to the channel's transmit ring (what fits).
uint16_t TLFSChannelRingWrite(TLChannelContext* channel, const uint8_t* data, uint16_t length);

// ---- channels ----
TLStatus TLFSOpenChannel(TLChannelContext* channel, const uint8_t* controlCode);
TLStatus TLFSCloseChannel(TLChannelContext* channel, uint16_t number);
TLStatus TLFSTransmitFrame(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                           const uint8_t* data, uint16_t length, const uint8_t* data2,
                           uint16_t length2);
TLStatus TLFSTransmitMessage(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                             const uint8_t* data, uint16_t length, const uint8_t* data2,
                             uint16_t length2);
TLStatus TLFSTransmitWithControlCode(TLChannelContext* channel, uint16_t number,
                                     const uint8_t* controlCode, const uint8_t* data,
                                     uint16_t length, uint16_t streamLength);
// Continues a streamed transmit: *count the bytes sent this time. 0, or -3 on a failed send.
int TLFSStreamContinue(TLChannelContext* channel, uint16_t* count);
// The current entry of back-end channel `number` (made current by the event scan): `*length`
// in: the room, out: the bytes copied; the data ring moves on by the whole entry.
TLStatus TLFSReceive(TLChannelContext* channel, uint16_t number, uint8_t* buffer, uint16_t* length);
// The frame sender under every transmit: frames of 200 (500 segmented) bytes, each acknowledged
// by record 43; status 1 resends for up to 20,000 ms.
TLStatus TLFSnTransmit(TLChannelContext* channel, const uint8_t* code, uint16_t codeLength,
                       uint16_t number, const uint8_t* data, uint16_t length, const uint8_t* data2,
                       uint16_t length2, uint8_t type, uint8_t flags);
TLStatus TLFSTransferBlock(TLChannelContext* channel, const uint8_t* data, uint16_t length);
// Waits while the channel's TL monitor ring holds data, at most the default response time-out.
TLStatus TLFSWaitSlaveTicks(TLChannelContext* channel);
void TLFSWaitSlaveTicksSlot(TLChannelContext* channel);

// ---- settings and commands ----
TLStatus TLFSSetCanBaudrate(TLChannelContext* channel, uint32_t bitRate, uint16_t value);
TLStatus TLFSSetControllerCanBaudrate(SIFSDevice* device, uint16_t controller, uint32_t bitRate,
                                      uint16_t value);
TLStatus TLFSSetUartParameters(TLChannelContext* channel, uint32_t baud, uint16_t b1, uint16_t b2,
                               uint16_t b3);
TLStatus TLFSSetControllerUartParameters(SIFSDevice* device, uint16_t controller, uint32_t baud,
                                         uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
TLStatus TLFSUartDriverCommand(TLChannelContext* channel);
TLStatus TLFSParameterCommand(TLCardContext* card, uint8_t byte, uint16_t controller,
                              const uint16_t* values, uint16_t count);
// z of the reply [0x21, x, y, z]; 3 when the send or the reply fails; [x, y] into `xy`.
uint8_t TLFSSlaveControl(SIFSDevice* device, uint8_t a, uint8_t b, uint8_t channelByte,
                         uint16_t* xy);
// 0x21 `code` with the data; the reply's data (without its type) into `out` (at most *length
// bytes; *length out: the reply's length). W, v and code 8: the engine board's mux service.
int TLFSSlaveCommand(SIFSDevice* device, uint8_t* out, uint8_t code, const uint8_t* data,
                     uint16_t dataLength, uint16_t* length);
TLStatus TLFSGetRecordList(TLCardContext* card, uint8_t* records, uint16_t* count);
TLStatus TLFSAddCanEntry(TLChannelContext* channel, const uint8_t* entry);
void TLFSRemoveCanEntry(TLChannelContext* channel, uint16_t number);
TLStatus TLFSRemoveCanEntryResult(TLChannelContext* channel, uint16_t number);
// `entry`: u32 value, then one byte.
TLStatus TLFSAddUartEntry(TLChannelContext* channel, const uint8_t* entry);
void TLFSRemoveUartEntry(TLChannelContext* channel, uint16_t number);
TLStatus TLFSTesterPresentStart(TLChannelContext* channel, const uint8_t* controlCode, uint32_t id);
TLStatus TLFSTesterPresentStop(TLChannelContext* channel, uint32_t id);
TLStatus TLFSTesterPresentStatus(TLChannelContext* channel, uint32_t id);
// The counter at byte offset 1 + offset of the reply [0x22, three u16]: 0 or -3.
int TLFSReadSlaveCounters(SIFSDevice* device, uint16_t offset, uint16_t* value);
int TLFSReadCounterDelta(SIFSDevice* device, uint16_t* delta);
// [0x20, mode]: the identity state, identity record, cable type and slave version.
TLStatus TLFSReadSlaveConfiguration(uint8_t mode, SIFSDevice* device);
// The device becomes a local slave and gets its TL card with its channel count.
int SIFSAllocateTLResources(SIFSDevice* device);
// 1 installs, 2 removes the notification callback of the device.
void TLFSSetNotifyCallback(uint16_t mode, void* argument, SIFSDevice* device,
                           TLEventCallback callback);
// Compiles a control code into `out` (at least 100 bytes): 0 or 0xFFCC; *length with its end byte.
TLStatus TLFSCheckControlCode(const uint8_t* code, uint8_t* out, uint16_t* length);
// Sets the transmit event, then scans the channel's events.
uint32_t TLFSPollChannelEvents(TLChannelContext* channel, uint16_t number, uint32_t wanted);

// The slots of the dispatch row that this file fills.
void TLFSFillRow(TLSlaveLinkRow* row);
