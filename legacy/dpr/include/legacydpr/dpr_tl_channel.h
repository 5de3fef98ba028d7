// The channel operations of a card (letters A and C) that runs the transport-layer operating
// code: every open channel has a channel area of the TL area (dpr/dpr_channel_area.h), named by
// its number, the area index the open gives back. The operations fill the A/C row of the letter
// dispatch (dpr_backend_rows.h).
//
// Locks: the open and the close take the card's channel-area lock first. Every operation that
// uses the window (close, transmits, block transfer, receive, the pump) takes the channel's
// stream lock (tl_stream.h), so that the pump never writes into the window of another
// operation; the pump called by the channel wait moves nothing while another one has it. Then
// the device lock. The poll and the event clear take only the device lock. Every wait for the slave
// looks at its DPR byte; between looks it gives the device lock back, runs the local slave's abort
// check (TLSlaveCheckAbort, which may unwind a protocol's own thread out of the wait), yields and
// takes the lock again with the page. Every wait ends after TL_AREA_WAIT_MS with TL_TIMEOUT
// (traced), and every exit gives back every lock it took.
//
// What the slave hands over is checked: a window count above 60 is taken as 60, no copy leaves
// the window or the caller's buffer, an area number beyond the card's areas or not owned by the
// channel is refused before anything is written (the poll and the event clear ignore it).
//
// Results: TLStatus (tl_status.h): TL_OK, TL_BAD_CONTROL_CODE (a code that cannot be parsed, is
// longer than 100 bytes with its prefix, or needs three parts), TL_TIMEOUT, TL_NO_FREE_CHANNEL
// (no free area, or a number the channel may not use), TL_TOO_MUCH_DATA (a stream longer than
// the ring holds), TL_NOT_OFFERED (the Quasar, which has no channel areas).
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr uint32_t TL_AREA_WAIT_MS = 10000;
// The pump's window chunks per call.
constexpr uint16_t TL_PUMP_CHUNKS = 10;

// Claims the first free area (state 1, window mode 0x81, the areas-in-use byte 98 raised), adds
// it to the channel's list and starts it with command 3 and the code behind the prefix {200,
// kind, index, 201}. The area number, or an error (a refused code claims nothing; a time-out
// leaves the area claimed and listed, for the close to free).
TLStatus TLACOpenChannel(TLChannelContext* channel, const uint8_t* controlCode);
// Command 9 and the wait for the free state; the area leaves the list and byte 98 is counted
// again over every channel of the card. A number the channel does not own: 0, nothing sent.
TLStatus TLACCloseChannel(TLChannelContext* channel, uint16_t area);
// One frame (kind TL_TRANSMIT_FRAME) or message (TL_TRANSMIT_MESSAGE): window mode 0x81, the
// code at 66, both data parts through the window, the command; a message hands the window to
// the slave (mode 4, not waited for). Any stream ends.
TLStatus TLACTransmit(TLChannelContext* channel, uint16_t area, const uint8_t* controlCode,
                      const uint8_t* data, uint16_t length, const uint8_t* data2, uint16_t length2,
                      uint16_t kind);
// Command 10 with the length and 60-byte chunks on the channel's first area; the slave's block
// result once it signs the end.
TLStatus TLACTransferBlock(TLChannelContext* channel, const uint8_t* data, uint16_t length);
// A message whose `streamLength` bytes wait in the channel's transmit ring from its message
// start on, with the code and `data` in front: a stream that ended where this message starts
// goes on (its pump sent bytes ahead), else a new stream starts. The pump then sends the next
// message's bytes ahead in the other toggle buffer.
TLStatus TLACTransmitWithControlCode(TLChannelContext* channel, uint16_t area,
                                     const uint8_t* controlCode, const uint8_t* data,
                                     uint16_t length, uint16_t streamLength);
// At most TL_PUMP_CHUNKS window chunks of the stream's next message; with `count` (the channel
// poll) under locks taken here, adding the bytes sent to it.
TLStatus TLACStreamPump(TLChannelContext* channel, uint16_t* count);
// The message waiting at 116: min(waiting, *length) bytes into `buffer`, the rest read and
// dropped, 116 cleared; `*length` out: the bytes delivered (0 after an error).
TLStatus TLACReceive(TLChannelContext* channel, uint16_t area, uint8_t* buffer, uint16_t* length);
// The first event of `wanted` the area's flags show (in the fixed order of the flags), not yet
// in the channel's event word; 0 when none. An error flag takes its code as the channel's last
// error and ends the stream.
uint32_t TLACFlashChannelPoll(TLChannelContext* channel, uint16_t area, uint32_t wanted);
// Clears the flag of a delivered event (bits 0x1E3C0; others change nothing).
void TLACClearEvent(TLChannelContext* channel, uint16_t area, uint32_t bit);
