// The response thread of a slave link and the response stream it reads.
//
// Everything the slave sends arrives as one byte stream in the response-stream ring, whatever
// the transport. The stream is a sequence of records (their lengths: slwire/sl_records.h); the
// thread takes them in order and delivers each whole:
//
//   records                         go to
//   1 2 3 5 6 7 16-21 44 48 50 51 52 58 59 80-96 176
//                                   the control-response ring, byte for byte as room frees
//                                   (84 and 87: the data in pieces of at most 32,000 bytes)
//   32-39 64                        the TL reply buffer (32, 34-39 whole; 33 without its count;
//                                   64 only its data), what does not fit dropped
//   43                              [43, status] to the channel's reply buffer; a transmit waiting
//                                   for the channel's events to be reset gets them reset
//   128 130                         the event queue and data ring of the channel (TL mode)
//   131 146                         monitor ring b1, then the brake: above half full the slave is
//                                   told to hold (0x2D / 0x3C, ring, 0)
//   144 145                         channel-response ring b1 of group B / group A
//   132                             the device's event record and its callback (TL mode)
//   147                             the monitor slot table
//   148                             the trace hooks of the protocol slots' debug panels
//   160                             link error -723 and the transfer thread's stop (power down)
//   177                             a hex dump in the trace
//   178                             the channels' receive-object tables (TL mode)
//
// Bad records from the slave: a record whose channel, ring or length is out of range is consumed
// whole, dropped and traced ("## SIFS record %d dropped: %s %d, limit %d"), and the records
// after it are delivered; channel records for a device without TL card are dropped. A type of
// 0, above 178 or a gap of the table cannot be followed: it is traced with a dump of the stream
// ring, the engine board is asked for its debug data, and the thread delivers nothing more until
// it is stopped. A record that arrives only in part keeps the thread waiting for its rest (it
// still sees its stop flag); the callers' waits end at their time-outs.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

// The thread body (parameter: the device). Started by SIFSStartLinkThreads.
uint32_t SIFSResponseThread(void* device);

// One record of the stream: delivered (1); 0 when the stop flag ended a wait for bytes or for
// room before the record was taken whole; -1 for an invalid type (nothing is taken). The thread
// runs it in a loop; with the stop flag set beforehand it takes only what is in the ring (the
// fuzz entry runs it so).
int SIFSDeliverRecord(SIFSDevice* device);
// What the thread does with an invalid record: the trace (with the two types delivered before
// it) and the dump of the stream ring.
void SIFSTraceInvalidRecord(SIFSDevice* device, uint8_t type, uint8_t previous,
                            uint8_t beforePrevious);

// A transmit on the channel of this event area waits until its events are done: without a
// pending event the queue and the data ring are reset (0); otherwise the wait flag is set and the
// response thread resets them when the pending event completes; -3 after 20,000 ms.
constexpr uint32_t SIFS_TRANSFER_DONE_MS = 20000;
int16_t SIFSWaitTransferDone(TLEventArea* area);
// The reset alone, only while no event is pending.
void SIFSResetEventQueue(TLEventArea* area);

// The monitor slot table from a word, slot 0 in its low byte.
void SIFSSetMonitorSlots(uint32_t slots, SIFSDevice* device);
// A used slot's kind and ring: 1, or 0 for an unused slot (kind 0) and for a ring above 5
// (refused with a trace).
int SIFSMonitorSlot(SIFSDevice* device, uint16_t slot, uint8_t* kind, uint8_t* ring);

// For tests: called with each piece of the data of a record 84 or 87 as it is moved.
void SIFSSetControlPieceHook(void (*hook)(SIFSDevice* device, uint8_t type, uint32_t bytes));
