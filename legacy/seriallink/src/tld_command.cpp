/*
 * Carries requests to the Osprey in layers. dialog() does one exchange under the link lock, run()
 * repeats it while the slave only acknowledges, and system() adds the caller's lock and reduces
 * the outcome to TL_OK or TL_TIMEOUT. An operation's own lock is taken before the link lock, which
 * is released between repeats so other threads can use the link while one waits.
 */
#include "tld_command.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_control_code.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>

namespace tld {

namespace {
constexpr uint32_t kVirtualTurnMs = 2;
} // namespace

void waitTurn() {
    // With a replaced clock a turn takes what a short dialog takes on the line at 115200 baud.
    if (plat::monoSourceInstalled())
        plat::pauseMs(kVirtualTurnMs);
    else
        OSYield();
}

bool abortLocalSlave(TLChannelContext* channel, OSLock* held) {
    // Only the protocol thread itself may be unwound, and only while it runs and has been asked to
    // abort or terminate.
    if (!channel->slaveRunning.load() || !(channel->abort.load() || channel->terminate.load()) ||
        !OSIsCurrentThread(channel->slaveThreadId.load()))
        return false;
    if (held) OSLeaveLock(held);
    if (const TLLocalSlaveRow* row = TLLocalSlaveBackend(); row && row->TLSlaveUnwind)
        row->TLSlaveUnwind(channel);
    if (held) OSEnterLock(held); // the caller leaves it again
    return true;
}

int16_t dialog(TLDDevice* device, uint32_t control, uint8_t type, const void* payload,
               uint32_t length, void* reply, uint32_t capacity, uint32_t* received) {
    // The reply length is the link's: read under the link lock, before another thread's
    // dialog replaces it.
    OSEnterLock(&device->linkLock);
    const int16_t r = SioDialog(&device->link, reply, control, type, payload, length, capacity);
    const uint32_t got = std::min<uint32_t>(device->link.replyLength, capacity);
    OSLeaveLock(&device->linkLock);
    // Every result but SIO_OK reports 0 bytes, so a stale length never reaches the caller.
    if (received) *received = r == SIO_OK ? got : 0;
    return r;
}

int16_t run(const Request& q, uint32_t* received) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    uint32_t control = q.fresh ? 1 : 0;
    for (;;) {
        const int16_t r =
            dialog(q.device, control, q.type, q.payload, q.length, q.reply, q.capacity, received);
        if (r != SIO_ACKNOWLEDGED) return r;
        // Checked after the dialog, so even a limit of 0 gets one attempt.
        if (OSStopwatchElapsed(&sw) >= q.limitMs) return SIO_ACKNOWLEDGED;
        if (q.abortChannel && abortLocalSlave(q.abortChannel, q.heldLock)) return SIO_NO_ANSWER;
        waitTurn();
        // Repeats clear the flag so that they continue the pending request instead of starting a
        // new command.
        control = 0;
    }
}

TLStatus system(TLDDevice* device, const uint8_t* payload, uint32_t length, uint8_t* reply,
                uint32_t capacity, uint32_t* received, OSLock* lock) {
    if (lock) OSEnterLock(lock);
    const int16_t r = run({device, kTypeSystem, payload, length, reply, capacity}, received);
    if (lock) OSLeaveLock(lock);
    return r == SIO_OK ? TL_OK : TL_TIMEOUT;
}

TLStatus parseCode(const uint8_t* code, uint8_t out[101], uint16_t* length) {
    *length = 0;
    if (!code) return TL_OK;
    const uint16_t n = TLControlCodeLength(code, TL_CONTROL_CODE_MAX + 1);
    if (n == 0) {
        TracePrintf("Bad control code 0x%02x\n", code[0]);
        return TL_BAD_CONTROL_CODE;
    }
    std::memcpy(out, code, n);
    // Works on the copy, leaving the caller's code unchanged.
    if (!TLParseControlCode(out, n, length, nullptr)) return TL_BAD_CONTROL_CODE;
    return TL_OK;
}

// Controllers count from 1; another number or kind gives -1.
int monitorOf(uint16_t kind, uint16_t controller) {
    if (controller != 1 && controller != 2) return -1;
    if (kind == TL_CHANNEL_KIND_CAN) return controller == 1 ? TL_MON_CAN1 : TL_MON_CAN2;
    if (kind == TL_CHANNEL_KIND_UART) return controller == 1 ? TL_MON_UART1 : TL_MON_UART2;
    return -1;
}

} // namespace tld
