// The host side of a local TL slave: the slave dialog of a device whose local-slave flag is set
// ends here instead of on a DPR, a serial line or the slave link (the families' slave write and
// read call TLChannelWrite and TLChannelRead with the same arguments).
//
//   mode 0  a command: carried out at once, in the caller's thread, by the local command
//           processor; its reply goes into the response ring
//   1       the reply read from the response ring
//   2       a host message written into the host-message ring (12-byte header, then the data)
//   3       slave messages read from the slave-message ring, into which TLSlaveTransmitPending
//           hands on what the protocol committed to the message space
//
// Transfer lists are arrays of TLDataPiece {reference, length}; the bytes of all entries are one
// transfer, in order. Results: 0; -9 a mode 2 or 3 time-out; -3 a mode 1 time-out; -31 a bad
// card, channel number, mode or list; -2 no memory for the command list; for the slave-link
// families (W, X, Y, v) the link's error word (SIFSLinkError) before any byte moves.
//
// Local commands and their replies ({command, status, ...}; a refused command answers
// {command, 2} and nothing else changes; every area number, offset, count, length and record is
// checked against the area, ring or pipe before any byte moves):
//   1   8 bytes, not used                       {1, 0}
//   4   {area | options << 4 | signal << 7, write level, u16 stream length}, then records
//       {u16 offset, u8 count, bytes}: a data area of the run context written; area 0 static,
//       1 variant (variant lock map), 2 the working buffer not current (its lock map), 3 the
//       globals; option 6 clears the area first, 5 copies static into variant and clears the
//       variant and working lock maps, 4 copies variant into the working buffer not current and
//       its lock map. A byte with a lock map is written only where the lock byte is at most the
//       level, which it then takes. Signal: event bit 0x800 after the records.
//                                               {4, 0}, or 2 (an area above 3, or a record that
//                                               does not lie inside the area: nothing written)
//   7   6 bytes, 5 and 6 the channel kind and controller index: one run of the protocol starts
//                                               {7, 0}
//   8   {area, u16 list length, u16 total}, then items {u16 offset, u8 count}: area bytes
//       (static, variant, the current working buffer, globals), each item cut to the total not
//       yet sent, bytes outside the area and the rest up to the total as 0
//                                               {8, 0, u16 total, bytes}; {8, 2, 0, 0} for an
//                                               area above 3 or a reply that does not fit
//   9                                           {9, 0, 1, 0}
//   10  3 bytes to the family's multiplexer     {10, result, 2 bytes}; other letters {10, the 3}
//   11  u16 time-out (0: 5,000 ms): the protocol reset (GPDReset), then the message space, the
//       host-message and the slave-message rings emptied under the channel's data lock
//                                               {11, 0}, or {11, 3} when the reset timed out
//   12  u16 L and L bytes into the byte pipe; no room for 10,000 ms sets its overflow flag,
//       which (until command 17 or a reset) empties the pipe and skips the rest
//                                               {12, 0}, or 4 after an overflow
//   13  u16 L: L bytes from the pipe, waiting for each block of 200; 10,000 ms without it is an
//       overflow: the rest comes from the start of the pipe's storage, the pipe is emptied
//                                               {13, 0 or 4, L bytes}
//   17  the pipe's positions, overflow flag and receive-hook word cleared     {17, 0}
//   23                                          {23, 0, u32 0x100000}
//   24                                          {24, 0, u32 the channel's bit rate}
//   26  an auto-reset event made and kept       {26, 0, u32 its handle}
//   27  the kept event closed                   {27, 0}
//   any other: the prompt "BAD COMMAND %02x"    {command, 2}
// A reply that does not fit into the response ring is not appended; the command answers
// {command, 2} when that fits, else nothing (the host's read times out as for a lost reply).
//
// Waits pace through OSPacedSleep and measure on OSStopwatch (the platform's clock).
#pragma once
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr uint16_t TL_MODE_COMMAND = 0;
constexpr uint16_t TL_MODE_REPLY = 1;
constexpr uint16_t TL_MODE_HOST_MESSAGE = 2;
constexpr uint16_t TL_MODE_SLAVE_MESSAGE = 3;
constexpr int16_t TL_RING_TIMEOUT = -9;
constexpr int16_t TL_REPLY_TIMEOUT = -3;
constexpr uint32_t TL_PIPE_WAIT_MS = 10000;
constexpr uint32_t TL_RESET_DEFAULT_MS = 5000;
// Expiries of the time-out before a write or a read gives up (the clock is not restarted).
constexpr unsigned TL_WRITE_EXPIRIES = 3;
constexpr unsigned TL_READ_EXPIRIES = 6;

int16_t TLChannelWrite(TLCardContext* card, const TLDataPiece* list, uint16_t channel,
                       uint32_t timeoutMs, uint16_t mode, uint16_t count);
int16_t TLChannelRead(TLCardContext* card, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                      uint16_t count, const TLDataPiece* list);

// The local command processor (mode 0) on one channel; the channel's work buffer grows for
// longer lists. 0, or -2 when it cannot.
int16_t TLLocalCommand(TLChannelContext* channel, const TLDataPiece* list, uint16_t count);

// Hands what the protocol committed to the message space on into the slave-message ring, as
// much as fits: 1 when it moved a message or part of one, else 0. One caller at a time: a second
// one (another host thread) gets 0 and the prompt "\n###### REENTERED???\n". A header whose
// message would run past the space drops everything pending (read offset to write offset).
uint16_t TLSlaveTransmitPending(TLChannelContext* channel);
// TLSlaveTransmitPending, then the bytes in the slave-message ring (0 for a bad card or number).
uint16_t TLSlaveMessageCount(TLCardContext* card, uint16_t channel);
// The channel's slave value, and the busy word of its slave (0 for a bad card or number).
void TLSlaveSetValue(TLCardContext* card, uint16_t channel, uint16_t value);
uint16_t TLSlaveGetValue(TLCardContext* card, uint16_t channel);
uint16_t TLSlaveIsBusy(TLCardContext* card, uint16_t channel);

// Empties the rings, the pipe and the message space with the flag words after them (the reset
// of the channel's slave side does this with the rest of TLSlaveResetChannel).
void TLLocalRingsReset(TLChannelContext* channel);
