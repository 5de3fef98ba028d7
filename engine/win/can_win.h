// The PC engine's CAN layer beyond the core's platform interface: one transport-layer frame
// channel of the legacy driver layer per controller, the CAN contexts (the layer's channel
// handles, shared with the ISO 15765 module), the engine's device and the layer's state for
// tests. Everything but can_getContext runs on the engine's main thread under the engine lock;
// the ISO 15765 receive threads only look their handle up.
#pragma once
#include "pdu_platform.h"

#include "legacydrv/bic_api.h"

#include <cstdint>

constexpr uint8_t CAN_CONTROLLERS = 2;
constexpr uint32_t CAN_TX_RING_SIZE = 128;
constexpr uint32_t CAN_TABLE_MAX = 1020; // receive identifiers, filter sets, results of a frame
constexpr uint32_t CAN_FILTER_RECORDS_MAX = 64;
constexpr uint16_t CAN_MONITOR_RECORDS = 1000; // read per controller and tick
constexpr uint32_t CAN_CONTEXTS = 101;         // slots 0 to 100
constexpr uint32_t CAN_NO_CONTEXT = CAN_CONTEXTS;
constexpr uint8_t CAN_PROT_UNCONFIRMED = 15; // a queued frame nobody wants confirmed
constexpr uint32_t CAN_VERSION = 0x01081000;
// The frame channel's control code: element 40 with option 1, then the end byte.
constexpr uint8_t CAN_FRAME_CHANNEL_CODE[5] = {40, 1, 0, 0, 0};

// The engine's one device: the Quasar the firmware engine's start located (null before).
TLDeviceContext* PDU_pstEngineDevice();
TLDeviceContext** PDU_ppstEngineDevice();

// CAN contexts. can_allocContext takes the first free slot for a channel of `controller` (0
// or 1) and returns it, CAN_NO_CONTEXT when all are taken (or the layer refused the handle);
// a slot outside 0..100 is none (traced).
uint32_t can_allocContext(uint8_t controller);
TLChannelHandle* can_getContext(uint32_t slot);
void can_freeContext(uint32_t slot);

bool can_removeAllRxID(uint8_t protocolType, ProtocolChannel* ch);
uint32_t can_getVersion();
// Traces a controller's status word ("Bus State 0x%02x: %s (Rx), %s (Tx), vBatt:%d") unless
// both directions are OK; whether it traced. can_busStateText writes the two parts.
bool can_printBusState(uint8_t status);
void can_busStateText(uint8_t status, const char** rx, const char** tx);
// The control code of one frame: the identifier item (2 and the 11-bit identifier low byte
// first; 4 and the 32-bit one for a 29-bit identifier or any from 0x800 on), then the end
// byte; its length (at most 6).
uint8_t can_uiFrameCode(uint32_t id, bool is29Bit, uint8_t* code);
// Device ticks of 625 kHz in microseconds (64-bit arithmetic, the low 32 bits kept).
uint32_t can_uiTicksToUs(uint32_t ticks);

// ---- state for tests and diagnostics ----
struct CanQueuedFrame {
    uint32_t id;
    bool is29Bit;
    uint8_t protocolType;
    uint8_t length;
    uint8_t data[8];
};
// The frame `index` places behind the ring's read position; false when there is none.
bool can_bPeekTx(uint8_t controller, uint32_t index, CanQueuedFrame* out);
uint32_t can_uiTxPending(uint8_t controller);
uint16_t can_uiReferences(uint8_t controller);
uint32_t can_uiRxIdCount(uint8_t controller);
uint32_t can_uiFilterCount(uint8_t controller);
bool can_bInitialized(uint8_t controller);
uint32_t can_uiFrameContext(uint8_t controller); // CAN_NO_CONTEXT while closed
uint32_t can_uiContextsInUse();
