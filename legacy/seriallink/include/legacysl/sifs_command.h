// The command channel of a slave link: SIFSSendCommand appends a command to the transmit ring,
// and four waits take the replies out of the places where the response thread puts them.
//
//   wait                              reply place                      time-out
//   SIFSReadControlResponse           control-response ring            the caller's (0: default)
//   SIFSReadTLControlResponse(Data)   the TL reply buffer (50 bytes)   the default
//   SIYReadTLChannelResponse          the channel's reply buffer       the default
//
// Results (SIStatus): 0; -3 when the time-out passed (traced); the link error at once, for a W,
// X, Y or v device whose link error is set (its transfer thread stores it when the link breaks).
// A wait that runs out while the response thread has been stuck inside one record the whole time
// (a torn stream, or a reply no reader takes) records -3 as the link error, so that every later
// send and wait fails at once until the link is opened again. Waits poll with a growing pause
// (a yield, then half the time waited, at most 2 ms) and set the transmit event whenever they
// find nothing; none returns with a lock held.
//
// Times are on the platform's monotonic clock (a test's virtual clock runs them).
#pragma once
#include "legacysl/sifs_device.h"

#include "legacydrv/tl_backend_rows.h"

#include <cstdint>

// The default response time-out of the process, 20,000 ms at start.
constexpr uint32_t SIFS_DEFAULT_RESPONSE_TIMEOUT_MS = 20000;
void SIFSSetResponseTimeout(uint32_t milliseconds);
uint32_t SIFSGetResponseTimeout();

// How long a command part may find no room in the transmit ring.
constexpr uint32_t SIFS_SEND_STALL_MS = 30000;

// Appends the parts in order to the transmit ring, under the link lock, so that each command
// stands whole in the ring; sets the transmit event. A part that finds no room waits for the
// transfer thread (in slices of 10 ms, setting the transmit event). 0 success; the link error
// (W, X, Y, v) when the ring is full and the link has failed; -3 when no byte could be placed
// for SIFS_SEND_STALL_MS, and when bytes of the command were already in the ring the stream is
// torn: -3 is recorded as the link error. A count of 0 only sets the transmit event. -31 for a
// null device, or a part whose length has no data.
SIStatus SIFSSendCommand(SIFSDevice* device, uint16_t count, const TLDataPiece* parts);

// Takes exactly `length` bytes from the control-response ring (a length of 0 returns 0 at once).
SIStatus SIFSReadControlResponse(SIFSDevice* device, uint32_t timeoutMs, uint8_t* buffer,
                                 uint16_t length);
// Takes the TL reply: at most `length` bytes into `buffer`, the rest is lost; the buffer is
// emptied (two replies that came before the wait are taken together).
SIStatus SIFSReadTLControlResponse(SIFSDevice* device, uint8_t* buffer, uint16_t length);
// The same without the reply's first byte (its record type): *length is the reply's length
// less one, at most `room` bytes are copied. A reply of the type byte alone counts as none.
SIStatus SIFSReadTLControlResponseData(SIFSDevice* device, uint16_t* length, uint8_t* buffer,
                                       uint16_t room);
// Takes the channel's transfer acknowledgement (at most 2 bytes). -31 for a channel at or
// above the device's channel count.
SIStatus SIYReadTLChannelResponse(SIFSDevice* device, uint8_t* buffer, uint16_t channel);

// Echo test: n % 2000 random bytes out with command 0x02 and back; 0 when they come back in
// order, -14 at the first difference (traced "ECHO ERROR, ix=%x, wr=%x, rd=%x"), or the send's
// or the wait's error.
SIStatus SIFSEchoTest(SIFSDevice* device, uint32_t n);
