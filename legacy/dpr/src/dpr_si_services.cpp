/*
 * Carries requests to a slave that runs its own firmware. A numbered service goes through a shared
 * data area: request bytes first, then the service number as start signal, then polling until that
 * number reads zero, then the reply out of the same area. The slave-state and cable-type queries
 * instead make one write and one read on channel 0 of the DPR dialog, while several mux functions
 * and the GPD loader pass the dialog's two functions to shared code. In the service path the
 * service lock spans the whole request and the device lock nests inside it.
 */
#include "legacydpr/dpr_si_services.h"

#include "dpr_si_remote.h"

#include "legacydpr/dpr_si_dialog.h"
#include "legacydpr/dpr_si_local.h"

#include "legacydrv/si_load_gpd.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_trace.h"

#include "dpr/dpr_cs_area.h"

#include <algorithm>

namespace {

// Takes the device's service lock for one request.
class ServiceGuard {
  public:
    // Taken before the device lock and held across the yields that give the device lock back, so a
    // second request cannot overwrite the data area or the service number while the first is
    // pending.
    explicit ServiceGuard(DPRBootState* state) : lock_(&state->serviceLock) { OSEnterLock(lock_); }
    ~ServiceGuard() { OSLeaveLock(lock_); }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;

  private:
    OSLock* lock_;
};

// One command on channel 0 and its reply, both through the DPR dialog.
SIStatus command(TLDeviceContext* device, uint8_t* request, uint16_t length, TLDataPiece* reply,
                 uint16_t parts) {
    const TLDataPiece out[] = {{request, length}};
    // A nonzero write status ends the command here; the reply is read only after a write that
    // succeeded.
    if (const int16_t r = SIACSlaveWrite(device, 0, 0, DPR_CS_MODE_COMMAND, 1, out)) return r;
    return SIACSlaveRead(device, 0, 0, DPR_CS_MODE_REPLY, parts, reply);
}

} // namespace

int SIACRemoteSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                           uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity) {
    // Room without a buffer, or a buffer without room, turns into "no reply wanted" instead of an
    // error. After line-up with the next test, a non-null `reply` implies a non-null, nonzero
    // `*replyCapacity`.
    if (replyCapacity && (!reply || !*replyCapacity)) {
        *replyCapacity = 0;
        reply = nullptr;
    }
    if (!replyCapacity) reply = nullptr;
    // Zero cannot be a service number because the poll below reads zero as "answered"; the upper
    // limit is what the one-byte field holds.
    if (service == 0 || service > 0xFF || requestLength > SIAC_SERVICE_DATA_MAX ||
        (requestLength && !request))
        return SI_INVALID_PARAMETER;
    DPRBootState* state = DPRLaidOut(device, 1);
    if (!state) return SI_INVALID_PARAMETER;
    const DprControlDesc& box = state->control[0];
    // Checked against the largest transfer, not `requestLength`, since the reply comes back at the
    // same offset and may be longer. The sum is made in 64 bits so that it cannot wrap.
    if (uint64_t(box.fifth) + SIAC_SERVICE_DATA_MAX > DPR_WINDOW_BYTES) return SI_INVALID_PARAMETER;
    ServiceGuard guard(state);
    DPRSelectPage(device);
    // The data has to be in place before the service number is written, as the number is what
    // tells the slave to begin.
    if (requestLength) DPRWriteBlock(device, box.fifth, request, requestLength);
    // One wait serves the whole request: refusals of the semaphore and polls without an answer use
    // up the same time and the same misses.
    DPRWait wait(SIAC_SERVICE_WAIT_MS, SIAC_SERVICE_MISSES);
    const auto timedOut = [&] {
        TracePrintf("SIACSlaveService: service %u not answered within %u ms\n", unsigned(service),
                    unsigned(SIAC_SERVICE_WAIT_MS));
        if (replyCapacity) *replyCapacity = 0;
        // The device lock is still held on each path that gets here, because a refused semaphore
        // returns with it held.
        return DPRUnlock(device, SI_SLAVE_TIMEOUT);
    };
    if (!DPRUnderSemaphore(device, DPR_SEM_STATUS, wait,
                           [&] { DPRWrite8(device, DPR_CS_SERVICE, uint8_t(service)); }))
        return timedOut();
    for (;;) {
        // Counted before the look, so the pass that uses up the last miss ends without reading the
        // field again.
        if (wait.missed()) return timedOut();
        uint8_t pending = 0xFF;
        if (!DPRUnderSemaphore(device, DPR_SEM_STATUS, wait,
                               [&] { pending = DPRRead8(device, DPR_CS_SERVICE); }))
            return timedOut();
        if (pending == 0) break;
        wait.yield(device);
    }
    if (reply) {
        const uint16_t length = DPRRead16(device, box.first + DPR_CS_SERVICE_LENGTH);
        // The slave's length is bounded by the caller's room and by the area checked above: 40
        // bytes reported to a caller with room for 16 give 16, and the rest is dropped without an
        // error.
        const uint16_t n = std::min({length, *replyCapacity, SIAC_SERVICE_DATA_MAX});
        DPRReadBlock(device, box.fifth, reply, n);
        *replyCapacity = n;
    }
    return DPRUnlock(device, SI_OK);
}

int SIACRemoteGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count) {
    if (!count || (*count && !records)) return SI_INVALID_PARAMETER;
    // The room in bytes as the 16-bit value the slave is told.
    uint16_t room = uint16_t(*count * SIAC_RECORD_BYTES);
    // With no room the service is still asked for, but with a null buffer. `room` comes back as
    // the bytes delivered, and a trailing partial record does not count.
    const int s = SIACSlaveService(device, SIAC_SERVICE_RECORD_LIST, nullptr, 0,
                                   room ? records : nullptr, &room);
    if (s == SI_OK) *count = uint16_t(room / SIAC_RECORD_BYTES);
    return s;
}

int SIACRemoteCheckSlaveState(TLDeviceContext* device, uint16_t* state, uint16_t* subState) {
    uint8_t request = DPR_CS_CMD_SLAVE_STATE;
    uint8_t echo[2] = {}, value[2] = {};
    TLDataPiece reply[] = {{echo, 2}, {&value[0], 1}, {&value[1], 1}};
    if (const SIStatus r = command(device, &request, 1, reply, 3)) return r;
    // Both values are handed out before they are judged, so a caller that gets the fault code can
    // still see which state caused it. After a failed dialog they stay untouched.
    if (state) *state = value[0];
    if (subState) *subState = value[1];
    return value[0] == DPR_CS_SLAVE_READY && value[1] < DPR_CS_SUBSTATE_LIMIT
               ? SI_OK
               : SIAC_SLAVE_STATE_FAULT;
}

SIStatus SIAGetCableType(TLDeviceContext* device, uint16_t* cableType) {
    if (!cableType) return SI_INVALID_PARAMETER;
    *cableType = 0;
    if (!device || device->letter != TL_LETTER_MERLIN) return SI_INVALID_PARAMETER;
    uint8_t request[2] = {DPR_CS_CMD_CABLE_TYPE, 0};
    uint8_t echo[2] = {}, type = 0;
    TLDataPiece reply[] = {{echo, 2}, {&type, 1}};
    if (const SIStatus r = command(device, request, 2, reply, 2)) return r;
    *cableType = type;
    return SI_OK;
}

SIStatus SIASelectMuxPin(TLDeviceContext* device, uint16_t channel, uint8_t pin, uint16_t* result) {
    return SIMuxPinService(device, SIACSlaveWrite, SIACSlaveRead, channel, pin, result);
}

SIStatus SIACSelectMuxPin(TLDeviceContext* device, uint16_t channel, uint16_t uart, uint16_t pin) {
    TracePrintf("Select mux pin AC, ch=%d, uart=%d, pin=%d\n", int(channel), int(uart), int(pin));
    return SIMuxSelectService(device, SIACSlaveWrite, SIACSlaveRead, channel, uint8_t(uart),
                              uint8_t(pin));
}

SIStatus SIACClearMuxPin(TLDeviceContext* device, uint16_t channel, uint16_t uart) {
    // Clearing is the select service with pin 0.
    return SIMuxSelectService(device, SIACSlaveWrite, SIACSlaveRead, channel, uint8_t(uart), 0);
}

SIStatus SIACMuxPinService(TLDeviceContext* device, uint16_t channel, uint8_t a, uint8_t b,
                           uint8_t c) {
    return SIMuxPinServiceDpr(device, channel, a, b, c);
}

SIStatus SIACLoadGPD(TLDeviceContext* device, uint16_t channel, const char* path,
                     const char* name) {
    // Also turns away a null device and a slave whose firmware has not been started.
    if (!DPRRemoteSlave(device)) return SI_INVALID_PARAMETER;
    return SILoadGPD(device, SIACSlaveWrite, SIACSlaveRead, channel, path, name);
}

int SIACLoadFirmwareImage(const char* container, const char* image, FWImage** out) {
    return FWLoadImage(container, image, out);
}

SIStatus SIACNotSupported() {
    return SI_INVALID_PARAMETER;
}
