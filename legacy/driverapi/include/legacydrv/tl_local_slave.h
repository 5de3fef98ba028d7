// What a channel context holds for a local TL slave (a protocol description run in a PC thread
// of this program instead of on a slave CPU): the four byte rings and the message space that the
// host side and the slave side share (tl_local_rings.h), the host-message buffer, the slave
// thread's start and flags, and the run context of the protocol (gpd_run_context.h).
//
// Every ring has one writer and one reader: RingBuf over the ring's own storage, each position
// written by its own side only and published release/acquire. The message space is linear: its
// write offset (end of the last committed message) is the slave's, its read offset (next byte to
// hand to the host) the host's.
#pragma once
#include "legacydrv/gpd_run_context.h"
#include "legacydrv/os_layer.h"
#include "legacydrv/tl_ring_buf.h"

#include <atomic>
#include <cstdint>

constexpr uint16_t TL_LOCAL_RING_BYTES = 8200; // a ring holds at most 8,199 bytes
constexpr uint16_t TL_MESSAGE_SPACE_BYTES = 8200;
constexpr uint16_t TL_HOST_HEADER_BYTES = 12;
constexpr uint16_t TL_SLAVE_HEADER_BYTES = 10;
constexpr uint16_t TL_HOST_MESSAGE_MAX = 8199;

// A ring of the channel and the flag word after it.
struct TLLocalRing {
    uint8_t bytes[TL_LOCAL_RING_BYTES];
    RingBuf ring{{0}, {0}, bytes, TL_LOCAL_RING_BYTES, 0};
    std::atomic<uint16_t> flag{0}; // host ring: the hold flag; pipe: the overflow flag
};

// The message space: slave messages, each a 10-byte header and its data, never wrapping; byte 9
// of the header slot at an offset = 2 means the next message starts at offset 0.
struct TLMessageSpace {
    uint8_t bytes[TL_MESSAGE_SPACE_BYTES];
    std::atomic<uint16_t> write{0};        // the slave's
    std::atomic<uint16_t> read{0};         // the host's
    std::atomic<uint16_t> remainder{0};    // bytes of the message at `read` not yet handed on
    std::atomic<uint8_t> transaction{0};   // messages committed now stay unsent
    std::atomic<uint16_t> pendingWrite{0}; // the write offset the transaction will publish
    std::atomic<uint32_t> guard{0};        // one host thread at a time hands messages on
    uint16_t reservedAt = 0;               // data offset of the reservation (the slave's)
    uint16_t reservedMax = 0;              // its bytes
};
constexpr uint8_t TL_MESSAGE_CONTINUE_AT_0 = 2;
constexpr uint8_t TL_MESSAGE_MARKER = 'Z';

struct TLLocalSlave {
    TLLocalRing response;      // replies of the local command processor -> TLChannelRead mode 1
    TLLocalRing hostMessages;  // TLChannelWrite mode 2 -> the protocol
    TLLocalRing slaveMessages; // the message space, handed on -> TLChannelRead mode 3
    TLLocalRing pipe;          // command 12 or the protocol -> command 13 or the protocol
    std::atomic<uint16_t> pipeReceiveHook{0}; // the word after the pipe's flag
    TLMessageSpace messages;
    uint8_t hostMessage[TL_HOST_HEADER_BYTES + TL_HOST_MESSAGE_MAX]; // the protocol's current one

    // The command list of the local command processor: the channel's work buffer (its
    // TLDataPiece entries, workCapacity of them), the entries of this command, the next one.
    uint16_t commandCount = 0;
    uint16_t commandCursor = 0;
    uint16_t commandOffset = 0;        // bytes of the cursor's entry taken
    OSEvent* command26Event = nullptr; // command 26's event (forgotten, not closed, by a reset)
    uint32_t command26Handle = 0;

    // The slave thread (the channel's slaveThread, slaveThreadId, slaveRunning, slaveStop).
    OSEvent startEvent{false, false}; // auto reset: one run of the protocol
    std::atomic<uint16_t> startKind{0};
    std::atomic<uint16_t> startIndex{0};
    std::atomic<uint16_t> inRecovery{0};
    std::atomic<uint16_t> busy{0};
    GpdRunContext run;
    // The sizes the run context's buffers were made with (each ComParameter buffer, the globals,
    // the stack), so that a load makes them again only when they change.
    uint32_t comParamBytes = 0;
    uint32_t globalBytes = 0;
    uint32_t stackBytes = 0;
};
