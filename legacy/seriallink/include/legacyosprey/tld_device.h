// The device context of an Osprey (hardware letter D): the serial slave on an RS232 link. The
// record is the layer's device context followed by the slave's serial link and what the
// transport layer (tld_transport.h), the system interface (sid_system.h) and the firmware start
// (sid_firmware.h) keep about the slave.
//
// The link's dialog callback enters the device's link lock before every frame dialog and leaves
// it after (phases 0 and 1); the monitor reads of the communication-server code hold it around
// their whole dialog series (phases 2 and 3, the channel in the high byte). The operations of one
// kind hold their own lock for their whole dialog series: the command lock (system, parameter,
// tester-present and slave commands), the channel lock (open and close), the transmit lock, the
// receive lock and the monitor lock (the caches). Order: an operation's lock, then the link lock.
#pragma once
#include "legacysio/sio_link.h"

#include "legacydrv/tl_contexts.h"

#include "legacyfw/si_mon.h"

#include <atomic>
#include <cstdint>

constexpr uint16_t TLD_CHANNELS = 50;
// The slave's frames carry at most this many payload and data bytes.
constexpr uint16_t TLD_FRAME_BYTES = 250;
// The channel's stream ring of a streamed transmit.
constexpr uint16_t TLD_STREAM_RING_BYTES = 8200;

// A streamed transmit of one channel: the producer writes a message's bytes into the ring
// behind `base` (the start of its message) and moves `write`; the pump sends them from `read`.
// Changed under the device's transmit lock.
// The pump: the bytes sent (0 when none waited), -3 when the slave did not take them.
using TLDPumpFn = int16_t (*)(TLChannelContext* channel);
struct TLDChannelStream {
    uint8_t ring[TLD_STREAM_RING_BYTES];
    uint16_t write;
    uint16_t read;
    uint16_t base;
    TLDPumpFn pump; // the transmit callback, none while the channel does not stream
    uint16_t slaveChannel;
    uint8_t modeBit;     // toggled per message (0 or 1)
    uint16_t pendingPos; // where the message after the current one starts
    uint16_t messagePos; // the ring position recorded at the last message
    uint16_t streamed;   // bytes of the current message sent
    uint16_t target;     // bytes of the current message to send
};

struct TLDDevice : TLDeviceContext {
    SioLink link;
    OSLock linkLock;
    OSLock commandLock;
    OSLock channelLock;
    OSLock transmitLock;
    OSLock receiveLock;
    OSLock monitorLock;

    // ---- from the device open (system command 1) ----
    uint32_t firmwareVersion; // major x 10000 + minor
    uint16_t cableType;
    uint8_t deviceReady;
    std::atomic<uint16_t> tlSession; // set by the device open, cleared before every start
    uint32_t cableField;             // the 32-bit field the cable-type query clears
    uint8_t versionBytes[2];         // the slave's version word (high, low) of the device open

    // ---- the open slave channels (under the channel lock) ----
    uint16_t openSlave[TLD_CHANNELS];
    uint16_t openSlaveCount;

    // ---- monitors: records kept for the next read (data in the card's copy buffers) ----
    uint16_t cached[TL_MONS];
    std::atomic<uint32_t> emptyReads[TL_MONS];

    // One per channel of the card (made with it).
    TLDChannelStream* streams;
    uint16_t streamCount;

    // ---- the firmware start (sid_firmware.h) ----
    char* firmwareFile; // copied; empty text when none
    char* codeName;
    char* flashName;
    uint16_t startConfig;
    uint16_t startFlags;
    SIMonDir directory;
};

// A new device (value-initialised, letter D, 50 channels, its link of kind 0xB5 with the dialog
// callback and the given COM port), or null when memory runs out. It is live for TLDDeviceOf
// until freed.
TLDDevice* TLDCreateDevice(uint16_t portNumber);
// Releases the card (TLReleaseResources), closes the link and frees the device; clears the
// reference. A null reference or device is accepted.
void TLDFreeDevice(TLDDevice** device);
// The Osprey device behind a device context; null when the context is no live Osprey device.
TLDDevice* TLDDeviceOf(TLDeviceContext* device);
// The Osprey device of a channel or card context (null as above).
TLDDevice* TLDDeviceOfChannel(const TLChannelContext* channel);
TLDDevice* TLDDeviceOfCard(const TLCardContext* card);

// The link's dialog callback: low byte 0 or 2 enter the link lock, 1 or 3 leave it.
int16_t TLDDialogCallback(SioLink* link, int phase);

// Stores a copy of `text` (null: an empty text) in `*slot`, freeing the old one; false when
// memory runs out (the slot then holds an empty text or null).
bool TLDStoreName(char** slot, const char* text);
