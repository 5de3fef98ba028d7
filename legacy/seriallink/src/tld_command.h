// What the Osprey back-end's operations share: the repeat of an acknowledged request, the
// local-slave abort, the little-endian fields of the slave's payloads and replies.
#pragma once
#include "legacyosprey/tld_device.h"

#include "legacysio/sio_dialog.h"

#include "legacydrv/tl_control_code.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

namespace tld {

// Request types of the transport-layer code.
constexpr uint8_t kTypeTransmit = 1;
constexpr uint8_t kTypeChannel = 2;
constexpr uint8_t kTypeFrame = 4;
constexpr uint8_t kTypeSystem = 6;
constexpr uint8_t kTypeReceive = 7;
constexpr uint8_t kTypeMonitor = 8;
constexpr uint8_t kTypePoll = 9;

inline uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// One turn of a wait: a yield, or with a replaced clock a millisecond on it (sio_wait.h).
void waitTurn();

// One frame dialog under the link lock: the dialog's result and, for a data reply, the bytes of
// it that were copied into `reply` (its length bounded by the capacity).
int16_t dialog(TLDDevice* device, uint32_t control, uint8_t type, const void* payload,
               uint32_t length, void* reply, uint32_t capacity, uint32_t* received);

// A request's dialog series: the first with the new-command flag 1, then, while the slave
// acknowledges, a wait turn and the same request with the flag 0, up to `limitMs`.
struct Request {
    TLDDevice* device;
    uint8_t type;
    const void* payload;
    uint32_t length;
    void* reply;
    uint32_t capacity;
    uint32_t limitMs = 10000;
    // The channel whose protocol thread may be unwound on an acknowledge, and the lock the
    // operation holds (left before the unwind).
    TLChannelContext* abortChannel = nullptr;
    OSLock* heldLock = nullptr;
    bool fresh = true; // the first dialog carries the new-command flag 1
};
// The channel's own protocol thread, asked to abort, leaves instead of waiting: `held` is let go
// and the protocol unwound (TLSlaveUnwind). True when the operation is to end (an unwind that
// returned; `held` is then held again).
bool abortLocalSlave(TLChannelContext* channel, OSLock* held);

// 0 with the reply's data length in `*received` (when given), 1 when the limit passed while the
// slave acknowledged, or the dialog's failure.
int16_t run(const Request& request, uint32_t* received = nullptr);

// A system command (request type 6) of the command pattern: 0 and the data length, or
// TL_TIMEOUT for an acknowledge held past the limit or a failed dialog.
TLStatus system(TLDDevice* device, const uint8_t* payload, uint32_t length, uint8_t* reply,
                uint32_t capacity, uint32_t* received, OSLock* lock);

// The status byte of a one-byte reply as the bit-rate and parameter commands map it.
inline TLStatus slaveStatus(uint8_t status) {
    return status == 0 ? TL_OK : TLStatus(TL_FIRST_ERROR | status);
}

// The control code copied (it may be reordered by its parse) and parsed: 0 and its length with
// the end byte, or TL_BAD_CONTROL_CODE. A null code has length 0.
TLStatus parseCode(const uint8_t* code, uint8_t out[101], uint16_t* length);

// The monitor index of a kind and controller (TL_MON_*), -1 for none.
int monitorOf(uint16_t kind, uint16_t controller);

} // namespace tld
