// The device context of a slave-link device (letters W, X, Y and v; D when an Osprey uses the
// same record) and its link context: the rings between the PC's callers, the response thread
// and the transfer thread, the reply buffers, the monitor and channel-response rings, the link
// error, and the locks, events and thread flags of the link.
//
// Who writes what (each ring has one writer and one reader; their indices are published with
// release and read with acquire, tl_ring_buf.h):
//   transmit ring          SIFSSendCommand writes (under the link lock); the transfer thread reads
//   response-stream ring   the transfer thread writes; the response thread reads
//   control-response ring  the response thread writes; SIFSReadControlResponse reads (under the
//                          response lock)
//   TL reply buffer, the channels' reply buffers   the response thread and the waits, each under
//                          the buffer's own lock
//   channel-response and monitor rings   the response thread writes; the slave services read
//   event areas of a TL card   the response thread writes (tl_contexts.h)
//
// A transfer thread (one per transport) is handed the device as its parameter. It sets the
// link's transfer running flag once it moves bytes, moves commands from the transmit ring to the
// slave and the slave's bytes into the response-stream ring, sets the response event after each
// write into that ring, waits on the transmit event (at most 200 ms) while nothing moves, stores
// a negative SIStatus as the link error when its link breaks, and, once it sees its stop flag,
// clears its running flag and then the stop flag as its last touch of the device.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_lin_buf.h"
#include "legacydrv/tl_ring_buf.h"
#include "legacydrv/tl_status.h"

#include <atomic>
#include <cstdint>

// Buffer sizes.
constexpr uint16_t SIFS_TRANSMIT_RING_BYTES = 10000;
constexpr uint16_t SIFS_STREAM_RING_BYTES = 10000;
constexpr uint16_t SIFS_CONTROL_RING_BYTES = 200;
constexpr uint16_t SIFS_CHANNEL_RING_BYTES = 10000;
constexpr uint32_t SIFS_MONITOR_RING_BYTES = 50000;
constexpr uint16_t SIFS_CHANNEL_RINGS = 4; // per group
constexpr uint16_t SIFS_MONITOR_RINGS = 6;
constexpr uint16_t SIFS_MONITOR_SLOTS = 4;
constexpr uint16_t SIFS_SPARE_RECORDS = 50; // the fifty 60-byte records of the device
constexpr uint16_t SIFS_SPARE_RECORD_BYTES = 60;
// The receive-object table of a channel that record 178 fills (the SISCAN back-end reads it).
constexpr uint16_t SIFS_RECEIVE_OBJECTS = 8;
constexpr uint16_t SIFS_RECEIVE_OBJECT_BYTES = 16;

// The two groups of channel-response rings.
enum SIFSRingGroup : uint8_t {
    SIFS_GROUP_DIALOG = 0, // group A: slave dialog replies (record 145)
    SIFS_GROUP_SYSTEM = 1, // group B: slave system messages (record 144)
    SIFS_GROUPS
};

// The brake state of a monitor ring.
constexpr uint16_t SIFS_BRAKE_INACTIVE = 0;
constexpr uint16_t SIFS_BRAKE_BRAKED = 1; // the slave was told to hold its data
constexpr uint16_t SIFS_BRAKE_ACTIVE = 2; // the slave delivers

// A channel-response or monitor ring: the bytes, its overrun flag (set when data had to be
// dropped; it stays until the ring is reset) and its brake state.
struct SIFSRing {
    RingBuf bytes;
    std::atomic<uint16_t> overrun;
    std::atomic<uint16_t> brake;
};

// One slot per channel: the channel's reply buffer (the transfer acknowledgement [0x2B, status]
// of record 43) and its receive-object table, both under the buffer's lock.
struct SIFSChannelSlot {
    LinBuf reply;
    uint8_t receiveObjects[SIFS_RECEIVE_OBJECTS][SIFS_RECEIVE_OBJECT_BYTES];
};

// The IP link record of the network modes (3, 4, 5): the sockets and ports of the engine-board
// or Petrel link, which those links fill.
struct SIFSIpLink {
    int controlSocket = -1;
    int debugSocket = -1;
    int dataSocket = -1;
    uint32_t address = 0;
    uint16_t controlPort = 0;
    uint16_t dataPort = 0;
};

struct SIFSDevice;
struct SIVCIBoard;       // the engine-board link of modes 4 and 5 (sivci_link.h)
struct TLFSChannelState; // per channel of the TL card (tlfs_api.h)
struct SIFSHarrierLink;  // the USB and serial links of letters Y and D (legacyharrier)
using SIFSDeviceHook = void (*)(SIFSDevice* device);

struct SIFSLinkContext {
    int linkSocket = -1;
    // Set by every command send and by every wait that finds nothing: wakes the transfer thread.
    OSEvent* transmitEvent;
    // Set by the transfer thread when it has put bytes into the response-stream ring.
    OSEvent* responseEvent;
    OSLock* linkLock;     // serialises SIFSSendCommand (recursive: an upload holds it around)
    OSLock* responseLock; // serialises SIFSReadControlResponse
    OSLock* monitorLock;  // a monitor read or reset, a slave service and its reply
    // The transfer thread.
    OSThread* transferThread;
    uint32_t transferThreadId;
    std::atomic<uint16_t> transferRunning;
    std::atomic<uint16_t> transferStop;
    std::atomic<uint16_t> transferSuspend;
    void* transport; // the transport's own record (the test loop, a USB link, ...)
    // The response thread.
    OSThread* responseThread;
    uint32_t responseThreadId;
    std::atomic<uint16_t> responseRunning;
    std::atomic<uint16_t> responseStop;
};

// The SIFS device context: the layer's device context first (its letter is the first field), so
// that the dispatch sees it as one.
struct SIFSDevice : TLDeviceContext {
    uint16_t locateMode;
    uint16_t segmentation; // channel frames may hold 500 bytes
    SIFSLinkContext* link;
    SIFSIpLink* ipLink; // modes 3, 4, 5
    SIVCIBoard* board;  // modes 4, 5

    RingBuf transmit;
    RingBuf stream;
    RingBuf control;
    LinBuf tlReply; // the last TL control reply (50 bytes)
    // One per channel of the locate mode; the count stays when the resource allocation later
    // writes the context's channel count.
    SIFSChannelSlot* slots;
    uint16_t slotCount;
    SIFSRing channelRings[SIFS_GROUPS][SIFS_CHANNEL_RINGS];
    SIFSRing monitorRings[SIFS_MONITOR_RINGS];
    std::atomic<uint8_t> monitorSlots[SIFS_MONITOR_SLOTS]; // (kind << 4) | ring, record 147
    std::atomic<uint16_t> monitorBusy[SIFS_MONITOR_RINGS];
    uint8_t* spareRecords; // SIFS_SPARE_RECORDS x SIFS_SPARE_RECORD_BYTES

    // 0 while the link is good; a transfer thread stores a negative SIStatus when its link
    // breaks. Every send and wait of a W, X, Y or v device returns it at once while it is set.
    std::atomic<int16_t> linkError;
    std::atomic<uint16_t> transferMode; // USB: 0 normal, 1 one more send then pause, 2 paused
    // The card of the TL mode, attached once TLAllocateResources has built it (SIFSAttachCard);
    // records 43, 128, 130, 132 and 178 need it.
    std::atomic<TLCardContext*> tlCard;
    OSLock* cardUseLock; // held by the response thread while it writes into the card

    // The slave's identity (filled by the locate and the slave configuration).
    uint16_t identityState;
    uint8_t identity[32];
    uint16_t cableType;
    uint16_t cableTypeValid;
    uint32_t slaveVersion;
    uint32_t slaveVersions[4]; // server, monitor, CS and TL operating code

    // The image names by position (null-terminated; the caller's table or the mode's default)
    // and the version of each in the firmware file (version x 100 + build; 0 when missing).
    const char* const* imageNames;
    uint32_t* imageVersions;
    uint16_t imageCount;

    // TL mode: the back-end's state per channel of the card (SIFSAllocateTLResources).
    TLFSChannelState* tlStates;
    uint16_t tlStateCount;
    // The access locks of the dispatch (sifs_si.h) and the second CAN controller's flag.
    OSLock* accessLocks[4];
    uint16_t secondController;

    // The USB and RS232 links of a Harrier or Osprey and the hook that frees them with the
    // device (their library fills both).
    SIFSHarrierLink* harrier;
    SIFSDeviceHook freeHarrier;

    // Asked by the response thread after an invalid record (the engine-board link fills it).
    std::atomic<SIFSDeviceHook> fetchDebugData;

    // What the response thread has taken from the stream so far, and the type of the record it
    // is inside (0 between records): a wait that times out while neither moves knows the stream
    // is torn.
    std::atomic<uint32_t> streamTaken;
    std::atomic<uint8_t> recordInProgress;
};

constexpr uint16_t SIFS_ACCESS_LOCKS = 4;

// The locate modes (SIFSCreateDevice).
constexpr uint16_t SIFS_MODE_PETREL = 3;  // 'X', 50 channels
constexpr uint16_t SIFS_MODE_PODLINK = 4; // 'W', 100 channels
constexpr uint16_t SIFS_MODE_QUASAR = 5;  // 'v', 256 channels
constexpr uint16_t SIFS_MODE_OSPREY = 6;  // 'D', 50 channels
// Any other mode: 'Y' (Harrier over USB or RS232), 50 channels.

// Makes the device of the locate mode and hands it out through `device` (also when a later
// step fails, so that SIFSFreeDevice frees what was built). The letter, the channel count and
// the default image names come from the mode; a caller's null-terminated image table (which must
// outlive the device) replaces the default. With a firmware file and an image table the
// version of every named image is read from the file and the list is traced.
//   0, -2 (no memory), -31 (no reference), or the version reader's error (legacyfw).
SIStatus SIFSCreateDevice(SIFSDevice** device, const char* firmwareFile,
                          const char* const* imageNames, uint16_t locateMode);
// Frees the device and everything it holds and sets the reference to null. Both link threads
// must have been stopped: while one still runs (it was left to itself by its stop) nothing is
// freed and -25 is returned. 0 otherwise (also for a null device).
SIStatus SIFSFreeDevice(SIFSDevice** device);

// The slave-link device behind a device context of the dispatch; null when the context is no
// live slave-link device.
SIFSDevice* SIFSDeviceOf(TLDeviceContext* device);

// The TL card the response thread delivers channel records into (null detaches it; the call
// returns once the thread no longer uses the previous card).
void SIFSAttachCard(SIFSDevice* device, TLCardContext* card);

// Letters W, X, Y, v: the link error and the transmit event count for them.
bool SIFSIsSlaveLinkLetter(const SIFSDevice* device);

// The link error: a transport stores its own (SIFSSetLinkError); the layer records one only
// while none is set (SIFSRecordLinkError); the reopen of a link clears it.
void SIFSSetLinkError(SIFSDevice* device, int16_t error);
void SIFSRecordLinkError(SIFSDevice* device, int16_t error);
void SIFSClearLinkError(SIFSDevice* device);
int16_t SIFSLinkError(const SIFSDevice* device);

// Wakes the transfer thread (the transmit event).
void SIFSWakeTransferThread(SIFSDevice* device);
