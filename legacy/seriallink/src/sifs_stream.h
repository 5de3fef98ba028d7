// The response thread's steps on the response-stream ring. Each waits for the bytes it needs as
// the transfer thread brings them (waking it with the transmit event, pausing on the response
// event between looks) and gives up as soon as the thread's stop flag is set; every byte taken
// is counted in the device's streamTaken.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

// Until `n` bytes are in the ring (n below the ring's size); false on the stop flag.
bool SIFSWaitStreamBytes(SIFSDevice* device, uint16_t n);
// The first n unread bytes, left in the ring.
bool SIFSPeekStreamBytes(SIFSDevice* device, uint8_t* to, uint16_t n);
// Takes n bytes that are already in the ring (after a wait for them).
void SIFSTakeStreamBytes(SIFSDevice* device, uint8_t* to, uint16_t n);
// Drops n bytes as they arrive.
bool SIFSSkipStreamBytes(SIFSDevice* device, uint32_t n);
// Moves n bytes into the control-response ring as they arrive and as its reader makes room.
bool SIFSMoveControlReply(SIFSDevice* device, uint32_t n);
// Counts n bytes taken from the stream by a step of its own.
void SIFSCountTaken(SIFSDevice* device, uint32_t n);

// A pause of a loop that waits for another thread without a time-out: yields first, then
// sleeps a little (in real time, so that a test's clock is not moved by it).
struct SIFSIdle {
    uint32_t turns = 0;
    void pause();
};

bool SIFSStopRequested(const SIFSDevice* device);
