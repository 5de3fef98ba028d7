// The local TL slave: a protocol description run in a PC thread per channel instead of on a
// slave CPU. TLSlaveLoadGPD loads the protocol (from a process-wide cache of loaded protocols,
// keyed by name without case) into the channel's run context and makes sure the channel's slave
// thread runs; command 7 of the local command processor starts one run (tl_local_rings.h); the
// interpreter comes through the local slave's row (TLLocalSlaveRow::GpdRunProtocol, filled by
// gpdinterp).
//
// The thread: it takes its channel, then waits for the start event in waits of 100 ms; each
// start runs the protocol once, closes the back-end channels the protocol opened and, with the
// debug-line log switch on, its debug log. An abort (GPDReset, the engine's abort, the release
// of the resources) unwinds the running protocol to the thread's recovery point: the
// TLSlaveAbort exception, thrown only in the channel's slave thread. The recovery closes the
// protocol's channels and its debug panel and clears the flags. The stop flag ends the thread.
//
// Image fields are checked before use: the function table, the name-hash table (probed at most
// its slot count), every code offset (inside the image), the sizes.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

// What unwinds a protocol of the channel to its slave thread's recovery point.
struct TLSlaveAbort {
    TLChannelContext* channel;
};

constexpr int16_t TL_LOAD_NO_MAIN = -400;     // neither main nor Main
constexpr int16_t TL_LOAD_BAD_KIND = -401;    // the entry's kind bits are not 0
constexpr int16_t TL_LOAD_OLD_VERSION = -405; // format version below 370
constexpr int16_t TL_LOAD_BAD_IMAGE = -22;    // a table or code outside the image
constexpr uint32_t TL_SLAVE_START_WAIT_MS = 5000;
constexpr uint32_t TL_SLAVE_RESET_WAIT_MS = 5000;
constexpr uint32_t TL_SLAVE_IDLE_TURN_MS = 100;
// The largest image a local slave loads (the interpreter maps at most this much).
constexpr uint32_t TL_IMAGE_BYTES_MAX = 0x00F00000;

// Loads protocol `name` (null or empty: the first) of the GBF file into channel `channel` of the
// card and makes sure its slave thread runs. 0; -25 when a new thread did not take the channel
// within 5,000 ms, or when the channel's protocol still runs after its reset (nothing is then
// replaced); -31 for a bad card or channel; the image load's -12, -22, -2, -405, -400, -401.
int16_t TLSlaveLoadGPD(TLCardContext* card, uint16_t channel, const char* path, const char* name);

// The slave side of the channel reset: GPDReset (5,000 ms) when its thread runs, then the
// transaction flag, the event word, the last error, command 26's event (forgotten), the rings,
// the pipe and the message space, and the token request fields cleared.
void TLSlaveResetChannel(TLChannelContext* channel);

// Two stages, each with the full time-out: the abort flag (an idle or waiting protocol unwinds
// and clears it), then the terminate flag as well (the next instruction unwinds). 1 when the
// flag was cleared (or no slave thread runs), 0 when the protocol still runs.
uint16_t GPDReset(TLChannelContext* channel, uint32_t timeoutMs);

// Unwinds (throws TLSlaveAbort) when the terminate flag is set, the slave thread runs, the
// calling thread is it and it is not already recovering; returns at once otherwise. The
// interpreter calls it before every instruction, the DPR back-end's waits call it too.
void TLSlaveCheckAbort(TLChannelContext* channel);
// The unwind a wait asks for when it meets the abort or terminate flag: in the channel's slave
// thread (not recovering) it throws TLSlaveAbort; elsewhere it returns.
void TLSlaveUnwind(TLChannelContext* channel);

// Waits, looking every millisecond, at most 5,000 ms, until no channel of the device's slave-link
// card runs a protocol.
void TLWaitChannelsIdle(TLDeviceContext* device);
// Closes the back-end channels the protocol opened, last first, with the family's close, and
// empties the list.
void TLSlaveCloseChannels(TLChannelContext* channel);
// The thread procedure (parameter: the channel).
uint32_t TLSlaveThread(void* channel);
// Frees what the channel's slave holds: the run context's spaces and stack, its hold on the
// cached image, its image copy and its debugger (for the release of the card).
void TLSlaveFreeChannel(TLChannelContext* channel);

// Frees the cache of loaded protocols (the images stay as long as a channel holds them).
void GpdCacheFreeAll();
// For tests: called by each slave thread before it takes its channel (null: none).
void TLSetSlaveThreadStartHook(void (*hook)(TLChannelContext* channel));
